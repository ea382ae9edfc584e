#include "httpmessage.hpp"

#include <limits>

#include "textrules.hpp"

namespace httpparse {
namespace {

using detail::iequalsascii;
using detail::istoken;
using detail::isvaluechar;

constexpr std::string_view contentlengthname = "Content-Length";
constexpr std::string_view versionprefix = "HTTP/1.";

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

// name ":" OWS value OWS. A blank before the colon and a folded line (one that
// starts with a blank) are refused, as HTTP/1.1 asks of a server.
bool parseheaderline(std::string_view line, HttpMessage& message) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  if (!istoken(name)) return false;
  const std::string_view value = detail::trimblanks(line.substr(colon + 1));
  for (const char c : value) {
    if (!isvaluechar(static_cast<unsigned char>(c))) return false;
  }
  if (value.empty() || message.headercount >= maxheaders) return true;
  message.headers[message.headercount++] = HttpHeader{name, value};
  return true;
}

// 1*DIGIT, nothing else. Several Content-Length fields must agree.
bool readcontentlength(const HttpMessage& message, std::optional<std::size_t>& length) {
  length.reset();
  for (std::size_t i = 0; i < message.headercount; ++i) {
    const HttpHeader& header = message.headers[i];
    if (!iequalsascii(header.name, contentlengthname)) continue;
    std::size_t value = 0;
    for (const char c : header.value) {
      if (c < '0' || c > '9') return false;
      const auto digit = static_cast<std::size_t>(c - '0');
      if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return false;
      value = value * 10 + digit;
    }
    if (length && *length != value) return false;
    length = value;
  }
  return true;
}

}  // namespace

ParseResult parserequest(std::string_view text, HttpMessage& message) {
  message = HttpMessage{};
  LineReader lines{text};
  std::string_view line;

  // Empty lines ahead of the request line are passed over, as HTTP/1.1 recommends.
  do {
    if (!lines.next(line)) return ParseResult::incomplete;
  } while (line.empty());
  if (!parserequestline(line, message)) return ParseResult::malformed;

  for (;;) {
    if (!lines.next(line)) {
      message = HttpMessage{};
      return ParseResult::incomplete;
    }
    if (line.empty()) break;
    if (!parseheaderline(line, message)) {
      message = HttpMessage{};
      return ParseResult::malformed;
    }
  }
  message.headlength = lines.pos;

  // The length comes from the kept fields only, the same ones a lookup can see.
  std::optional<std::size_t> length;
  if (!readcontentlength(message, length)) {
    message = HttpMessage{};
    return ParseResult::malformed;
  }
  const std::string_view rest = text.substr(message.headlength);
  if (length) {
    message.body = rest.substr(0, *length);
  } else if (message.method == "POST" || message.method == "PUT") {
    message.bodylengthunstated = true;
    message.body = rest;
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
