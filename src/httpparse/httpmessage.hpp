// Parses the head of an HTTP/1.x request (request line and header fields) and
// locates its body. Every view points into the text that was parsed, never past it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace httpparse {

// Room for 40 header fields, one of which always stays free: at most 39 fields of a
// request are kept; the fields after them are checked but cannot be looked up.
inline constexpr std::size_t headerslots = 40;
inline constexpr std::size_t maxheaders = headerslots - 1;

struct HttpHeader {
  std::string_view name;
  std::string_view value;  // leading and trailing blanks removed; never empty
};

struct HttpMessage {
  std::string_view method;
  std::string_view uri;  // the request target up to its first "?", not decoded
  // The text after the first "?" of the target: nullopt when there is no "?",
  // an empty view when the "?" is its last byte.
  std::optional<std::string_view> query_string;
  std::string_view proto;  // "HTTP/1.0", "HTTP/1.1", ...
  // The bytes behind the head: as many as Content-Length states, cut to the bytes
  // present. With an unstated length, everything behind the head.
  std::string_view body;
  // A POST or PUT without Content-Length: the request does not say how long its body is.
  bool bodylengthunstated = false;
  std::size_t headlength = 0;  // request line, header fields and the empty line
  std::array<HttpHeader, headerslots> headers{};
  std::size_t headercount = 0;
};

enum class ParseResult {
  complete,    // `message` is filled
  incomplete,  // the head has not ended yet; nothing to use
  malformed,   // not an HTTP/1.x request; nothing to use
};

ParseResult parserequest(std::string_view text, HttpMessage& message);

// The value of the first kept field called `name`, compared without regard to case.
std::optional<std::string_view> getheader(const HttpMessage& message, std::string_view name);

}  // namespace httpparse
