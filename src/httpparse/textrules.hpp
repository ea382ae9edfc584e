// Character classes and comparisons shared by the request and multipart parsers.
// Plain ASCII rules: the wire format does not depend on the process's locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace httpparse::detail {

// A "tchar" of a token: method and header names.
inline bool istokenchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

inline bool istoken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!istokenchar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Control characters other than the horizontal tab never belong in a header value.
inline bool isvaluechar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

inline bool isblank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view trimblanks(std::string_view text) {
  while (!text.empty() && isblank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isblank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of a hexadecimal digit in either case, or -1 for any other byte.
inline int hexvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline char asciilower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline bool iequalsascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciilower(a[i]) != asciilower(b[i])) return false;
  }
  return true;
}

}  // namespace httpparse::detail
