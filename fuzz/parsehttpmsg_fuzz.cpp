// parsehttpmsg on arbitrary complete requests, as the read completion calls
// it: "ipaddress" entered first, then the parse.
//
// Input: one byte choosing the peer and the trusted list, then the request text.
// What must hold: every key stored is a fixed one ("ipaddress", "path_key", or
// "parse&json" with a JSON body) or one the request (or its decoded chunked body)
// holds, as it stands or decoded from a query or form field's name; "ipaddress" keeps the peer's address unless a header the parser trusts
// (X-Real-IP from 127.0.0.1, cf-connecting-ip from a trusted peer) replaces it, so no
// query, form or multipart field ever sets it; without a peer it stays absent. The
// query, form and multipart parsers are also run alone on the exact-size copy.
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/completeness.hpp"
#include "fuzzsupport.hpp"
#include "httpparse/httpparse.hpp"
#include "http/parsehttp.hpp"
#include "quenmor/quenmor.hpp"

namespace {

constexpr std::string_view ipaddresskey = "ipaddress";
constexpr std::string_view pathkey = "path_key";
constexpr std::string_view jsonkey = "parse&json";
constexpr const char* peers[] = {"10.0.0.5", "127.0.0.1", "127.0.0.2", nullptr};

int hexvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when decoding the text from `start` (escapes and "+" as in form fields) yields
// `key` at some point.
bool decodesto(std::string_view text, std::size_t start, std::string_view key) {
  std::size_t matched = 0;
  for (std::size_t i = start;; ++i) {
    if (matched == key.size()) return true;
    if (i >= text.size()) return false;
    char c = text[i];
    if (c == '%') {
      if (text.size() - i < 3 || hexvalue(text[i + 1]) < 0 || hexvalue(text[i + 2]) < 0) return false;
      c = static_cast<char>(hexvalue(text[i + 1]) * 16 + hexvalue(text[i + 2]));
      i += 2;
    } else if (c == '+') {
      c = ' ';
    }
    if (c != key[matched++]) return false;
  }
}

// A field name starts the text, a query, a form body, or follows an "&".
bool requestholds(std::string_view request, std::string_view key) {
  if (request.find(key) != std::string_view::npos) return true;
  for (std::size_t i = 0; i < request.size(); ++i) {
    const bool fieldstart = i == 0 || request[i - 1] == '?' || request[i - 1] == '&' || request[i - 1] == '\n';
    if (fieldstart && decodesto(request, i, key)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  const ExactCopy text(bytesof(data + 1, size - 1));
  const std::string_view request = text.view();
  httpparse::HttpMessage head;
  const CompletenessResult completeness = testcompleteness(request, head);
  if (completeness.outcome != Completeness::complete) return 0;
  // Keys may come from the chunks' data, which the framing splits.
  std::string decoded;
  if (completeness.chunked) decodechunkedbody(request, head, decoded);
  auto holds = [&](std::string_view key) { return requestholds(request, key) || requestholds(decoded, key); };

  const char* peer = peers[mode % 4];
  TrustedProxies trusted;  // the loopback network
  if (mode & 4) FUZZ_CHECK(trusted.assign("10.0.0.5"));
  ParamMap params;
  if (peer) params.emplace(ipaddresskey, peer);

  try {
    parsehttpmsg(std::string(request), false, &params, trusted);
  } catch (const std::length_error&) {
    // A JSON or text body of unstated length: the caller closes the connection.
    return 0;
  }

  for (const auto& [key, value] : params) {
    if (key == ipaddresskey || key == pathkey) continue;
    // "parse&json" holds a checked JSON body, or else a field of that name: a query,
    // form or multipart field may take any key but "ipaddress".
    if (key == jsonkey && quenmor::isValidJson(value) &&
        (request.find(value) != std::string_view::npos || decoded == value)) {
      continue;
    }
    FUZZ_CHECK(holds(key));
  }

  // The field parsers alone, on a message over the exact-size copy (parsehttpmsg
  // itself works on a string of its own): they read inside the text and never set
  // "ipaddress".
  httpparse::HttpMessage exactmessage;
  if (httpparse::parserequest(request, exactmessage) == httpparse::ParseResult::complete) {
    for (auto* fieldparser : {&parsequery, &parseformbody, &parsemultipart}) {
      ParamMap fields{{std::string(ipaddresskey), "10.0.0.5"}};
      fieldparser(&exactmessage, &fields);
      FUZZ_CHECK(fields.at(std::string(ipaddresskey)) == "10.0.0.5");
      for (const auto& [key, value] : fields) {
        if (key != ipaddresskey && key != pathkey) FUZZ_CHECK(requestholds(request, key));
      }
    }
  }

  const auto address = params.find(std::string(ipaddresskey));
  if (!peer) {
    FUZZ_CHECK(address == params.end());
    return 0;
  }
  FUZZ_CHECK(address != params.end());
  if (address->second == peer) return 0;

  httpparse::HttpMessage message;
  FUZZ_CHECK(httpparse::parserequest(request, message) == httpparse::ParseResult::complete);
  const auto realip = httpparse::getheader(message, "X-Real-IP");
  const bool fromrealip = std::string_view(peer) == "127.0.0.1" && realip && *realip == address->second;
  std::string forwarded;
  getcfconnectingip(message, forwarded);
  const bool fromcf = trusted.contains(std::string(peer)) && !forwarded.empty() && forwarded == address->second;
  FUZZ_CHECK(fromrealip || fromcf);
  return 0;
}
