#include "httpparse/httpmessage.hpp"

#include <algorithm>
#include <limits>

#include "httpparse/textrules.hpp"

namespace httpparse {
namespace {

using detail::iequalsascii;
using detail::istoken;
using detail::isvaluechar;

constexpr std::string_view contentlengthname = "Content-Length";
constexpr std::string_view transferencodingname = "Transfer-Encoding";
constexpr std::string_view contenttypename = "Content-Type";
constexpr std::string_view chunkedcoding = "chunked";
constexpr std::string_view versionprefix = "HTTP/1.";
constexpr std::string_view headend = "\r\n\r\n";

// Lines end at a line feed; a carriage return right before it belongs to the line
// end. Accepting a bare line feed is the leniency HTTP/1.1 allows a recipient.
struct LineReader {
  std::string_view text;
  std::size_t pos = 0;

  // False when no complete line is left.
  bool next(std::string_view& line) {
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) return false;
    line = text.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf + 1;
    return true;
  }
};

// method SP request-target SP HTTP-version, with exactly one blank between the parts.
bool parserequestline(std::string_view line, HttpMessage& message) {
  const std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view proto = line.substr(sp2 + 1);

  if (!istoken(method) || target.empty()) return false;
  // Control bytes and blanks never stand in a target; bytes above 0x7f are let
  // through, as clients do send raw UTF-8 paths.
  for (const char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  if (proto.size() != versionprefix.size() + 1 || proto.substr(0, versionprefix.size()) != versionprefix ||
      proto.back() < '0' || proto.back() > '9') {
    return false;
  }

  message.method = method;
  message.proto = proto;
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) {
    message.uri = target;
    message.query_string.reset();
  } else {
    message.uri = target.substr(0, question);
    message.query_string = target.substr(question + 1);
  }
  return true;
}

// What the framing fields say, gathered over every field line of the head.
struct Framing {
  bool bad = false;
  bool transferencoding = false;
  std::size_t codings = 0;  // transfer codings listed, over all Transfer-Encoding fields
  bool lastchunked = false;
};

// 1*DIGIT, nothing else; several Content-Length fields must agree.
void readcontentlength(std::string_view value, HttpMessage& message, Framing& framing) {
  if (value.empty()) {
    framing.bad = true;
    return;
  }
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') {
      framing.bad = true;
      return;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    length = length > (largest - digit) / 10 ? largest : length * 10 + digit;
  }
  if (message.contentlength && *message.contentlength != length) framing.bad = true;
  message.contentlength = length;
}

// A comma-separated list of codings, each with optional parameters after ";". Empty
// list elements are passed over, as HTTP's list rule asks of a recipient.
void readtransferencoding(std::string_view value, Framing& framing) {
  framing.transferencoding = true;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view element = detail::trimblanks(value.substr(start, comma - start));
    start = comma + 1;
    if (element.empty()) continue;
    const std::string_view coding = detail::trimblanks(element.substr(0, element.find(';')));
    ++framing.codings;
    framing.lastchunked = iequalsascii(coding, chunkedcoding);
  }
}

// name ":" OWS value OWS. A blank before the colon and a folded line (one that
// starts with a blank) are refused, as HTTP/1.1 asks of a server.
bool parseheaderline(std::string_view line, HttpMessage& message, Framing& framing) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  if (!istoken(name)) return false;
  const std::string_view value = detail::trimblanks(line.substr(colon + 1));
  for (const char c : value) {
    if (!isvaluechar(static_cast<unsigned char>(c))) return false;
  }
  if (iequalsascii(name, contentlengthname)) {
    readcontentlength(value, message, framing);
  } else if (iequalsascii(name, transferencodingname)) {
    readtransferencoding(value, framing);
  } else if (!value.empty() && !message.contenttype && iequalsascii(name, contenttypename)) {
    message.contenttype = value;
    message.contenttypeline = line;
  }
  if (value.empty() || message.headercount >= maxheaders) return true;
  message.headers[message.headercount++] = HttpHeader{name, value};
  return true;
}

}  // namespace

ParseResult parserequest(std::string_view text, HttpMessage& message) {
  message.clear();
  LineReader lines{text};
  std::string_view line;

  // Empty lines ahead of the request line are passed over, as HTTP/1.1 recommends.
  std::size_t linestart = 0;
  do {
    linestart = lines.pos;
    if (!lines.next(line)) return ParseResult::incomplete;
  } while (line.empty());
  const std::size_t end = text.find(headend, linestart);
  if (end == std::string_view::npos) return ParseResult::incomplete;
  message.headlength = end + headend.size();
  // The lines of the head, each with its line end; nothing behind the head is read.
  lines.text = text.substr(0, end + 2);

  if (!parserequestline(line, message)) {
    message.clear();
    return ParseResult::malformed;
  }
  Framing framing;
  while (lines.next(line)) {
    // An empty line ends a head, so one before the CRLF CRLF leaves the head ambiguous.
    if (line.empty() || !parseheaderline(line, message, framing)) {
      message.clear();
      return ParseResult::malformed;
    }
  }

  // A coding other than chunked cannot be decoded here, and chunked must be the last
  // and only one; Transfer-Encoding beside Content-Length is the classic smuggling shape.
  if (framing.transferencoding) {
    if (framing.codings != 1 || !framing.lastchunked || message.contentlength) framing.bad = true;
    message.transfercoding = TransferCoding::chunked;
  }
  if (framing.bad) {
    message.clear();
    return ParseResult::badframing;
  }

  if (message.contenttype) message.bodykind = classifybody(*message.contenttype, &message.boundary);
  const std::string_view rest = text.substr(message.headlength);
  if (message.contentlength) {
    message.body = rest.substr(0, static_cast<std::size_t>(
                                      std::min<std::uint64_t>(*message.contentlength, rest.size())));
  } else if (message.transfercoding == TransferCoding::none &&
             (message.method == "POST" || message.method == "PUT")) {
    message.bodylengthunstated = true;
    message.body = rest.substr(0, 0);
  } else {
    message.body = rest.substr(0, 0);
  }
  return ParseResult::complete;
}

std::optional<std::string_view> getheader(const HttpMessage& message, std::string_view name) {
  for (std::size_t i = 0; i < message.headercount; ++i) {
    if (iequalsascii(message.headers[i].name, name)) return message.headers[i].value;
  }
  return std::nullopt;
}

}  // namespace httpparse
