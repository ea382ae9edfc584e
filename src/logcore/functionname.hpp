// The enclosing function's qualified name, cut out of __PRETTY_FUNCTION__ at compile
// time: "void WebSocket::httpaccept(const error_code&)" gives "WebSocket::httpaccept".
// Inside a lambda the compiler names the enclosing function first, so the lambda's
// statements carry that function's name too.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace g3::internal {

struct NameSpan {
  std::size_t begin;
  std::size_t end;
};

constexpr bool startsWith(std::string_view text, std::size_t at, std::string_view word) {
  return text.substr(at, word.size()) == word;
}

// The name ends at the parameter list: the first "(" outside template brackets. It
// starts after the last blank before that, outside brackets (the return type's end).
constexpr NameSpan findFunctionName(std::string_view pretty) {
  std::size_t depth = 0;
  std::size_t begin = 0;
  std::size_t i = 0;
  while (i < pretty.size()) {
    const char c = pretty[i];
    if (depth == 0 && startsWith(pretty, i, "operator")) {
      // An operator's own symbol may hold "(", "<" or ">": step over it whole.
      i += 8;
      if (startsWith(pretty, i, "()")) i += 2;
      while (i < pretty.size() && pretty[i] != '(') ++i;
      return {begin, i};
    }
    if (c == '<') {
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (depth == 0 && c == ' ') {
      begin = i + 1;
    } else if (depth == 0 && c == '(') {
      return {begin, i};
    }
    ++i;
  }
  return {begin, pretty.size()};
}

constexpr std::size_t functionNameBegin(std::string_view pretty) {
  return findFunctionName(pretty).begin;
}
constexpr std::size_t functionNameLength(std::string_view pretty) {
  const NameSpan span = findFunctionName(pretty);
  return span.end - span.begin;
}

}  // namespace g3::internal

// The integral constants force both offsets to be computed by the compiler.
#define G3_FUNCTION_NAME                                                                            \
  std::string_view(__PRETTY_FUNCTION__ +                                                           \
                       std::integral_constant<std::size_t, ::g3::internal::functionNameBegin(       \
                                                               __PRETTY_FUNCTION__)>::value,        \
                   std::integral_constant<std::size_t, ::g3::internal::functionNameLength(          \
                                                           __PRETTY_FUNCTION__)>::value)
