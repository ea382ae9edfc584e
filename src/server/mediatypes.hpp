// The media types a request body may have. Both the completeness test and the parse
// look for them as case-sensitive substrings of the Content-Type text.
#pragma once

#include <string_view>

namespace mediatype {

constexpr std::string_view multipart = "multipart/form-data";
constexpr std::string_view json = "application/json";
constexpr std::string_view form = "application/x-www-form-urlencoded";
// No blank after the semicolon, the charset in capitals: other spellings are not taken.
constexpr std::string_view text = "text/plain;charset=UTF-8";

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace mediatype
