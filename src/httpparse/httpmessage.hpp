// Parses the head of an HTTP/1.x request (request line and header fields) and
// locates its body. One scan yields everything the server needs of the head: the
// fields a lookup can see and the framing fields (Content-Length, Transfer-Encoding,
// Content-Type), which are read from every field line however many there are.
// Every view points into the text that was parsed, never past it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "httpparse/framing.hpp"

namespace httpparse {

// Room for 40 header fields, one of which always stays free: at most 39 fields of a
// request are kept for lookup; the fields after them are checked but cannot be looked up.
inline constexpr std::size_t headerslots = 40;
inline constexpr std::size_t maxheaders = headerslots - 1;

struct HttpHeader {
  std::string_view name;
  std::string_view value;  // leading and trailing blanks removed; never empty
};

enum class TransferCoding {
  none,     // no Transfer-Encoding field
  chunked,  // "chunked", the one coding this server decodes
};

// Everything a parse reads off a head but its field lines.
struct HttpHead {
  std::string_view method;
  std::string_view uri;  // the request target up to its first "?", not decoded
  // The text after the first "?" of the target: nullopt when there is no "?",
  // an empty view when the "?" is its last byte.
  std::optional<std::string_view> query_string;
  std::string_view proto;  // "HTTP/1.0", "HTTP/1.1", ...
  // The body: as many bytes behind the head as Content-Length states, cut to the
  // bytes present; empty for a chunked request until its caller points it at the
  // decoded chunks.
  std::string_view body;
  // A POST or PUT with neither Content-Length nor chunked transfer: the request does
  // not say how long its body is.
  bool bodylengthunstated = false;
  std::size_t headlength = 0;  // request line, header fields and the empty line

  std::optional<std::uint64_t> contentlength;  // saturates at the largest value
  TransferCoding transfercoding = TransferCoding::none;
  // The first Content-Type field with a value: its value, and its whole line as
  // received (name included, line end excluded) for the log.
  std::optional<std::string_view> contenttype;
  std::string_view contenttypeline;
  // What that Content-Type names, read once with the head (other without one), and
  // for multipart/form-data its boundary.
  BodyKind bodykind = BodyKind::other;
  std::string_view boundary;
};

struct HttpMessage : HttpHead {
  // Only the first `headercount` slots hold fields of the parsed head.
  std::array<HttpHeader, headerslots> headers{};
  std::size_t headercount = 0;

  // Empties the message for the next parse. The slots past `headercount` are never
  // read, so the 1,280 bytes of field slots are left as they are.
  void clear() {
    static_cast<HttpHead&>(*this) = HttpHead{};
    headercount = 0;
  }
};

enum class ParseResult {
  complete,    // `message` is filled
  incomplete,  // the head has not ended yet; nothing to use
  malformed,   // not an HTTP/1.x request head; nothing to use
  // The head is well formed but its body cannot be framed: a Content-Length that is
  // not all digits, several that disagree, a transfer coding other than chunked, or
  // Transfer-Encoding together with Content-Length. Nothing to use.
  badframing,
};

// The head ends at the first CRLF CRLF behind any empty lines that lead the text, so
// a request whose lines end in bare line feeds never ends. Inside the head a bare
// line feed still ends a line.
ParseResult parserequest(std::string_view text, HttpMessage& message);

// The value of the first kept field called `name`, compared without regard to case.
std::optional<std::string_view> getheader(const HttpMessage& message, std::string_view name);

}  // namespace httpparse
