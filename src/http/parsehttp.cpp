// Turns a complete request into entries of the parameter map. Only the text of the
// request is read; every view handed around points into `request`.
#include <stdexcept>
#include <string_view>

#include "http/parsehttp.hpp"

#include "http/clienttext.hpp"
#include "httpparse/httpparse.hpp"
#include "http/completeness.hpp"
#include "quenmor/quenmor.hpp"

namespace {

constexpr std::string_view ipaddresskey = "ipaddress";
constexpr std::string_view pathkey = "path_key";
constexpr std::string_view jsonkey = "parse&json";
constexpr std::string_view loopbackpeer = "127.0.0.1";

constexpr std::string_view realipheader = "X-Real-IP";
constexpr std::string_view cfconnectingipname = "cf-connecting-ip";
constexpr std::string_view dashes = "--";
constexpr std::string_view crlf = "\r\n";

// An X-Real-IP value is taken when it is an address of at most this many bytes.
constexpr std::size_t maxrealiplength = 16;
constexpr std::size_t multipartnamesize = 500;

constexpr auto npos = std::string_view::npos;

// Decodes `source` into `out`; false on a bad escape. The decoded text is never
// longer than its source.
bool decodeinto(std::string_view source, std::string& out) {
  out.resize(source.size() + 1);
  const int length = httpparse::urldecode(source, out.data(), out.size(), true);
  out.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
  return length >= 0;
}

// "name=value" pairs split at "&", found in place and decoded straight from `text`
// into the strings the map keeps.
void parsefields(std::string_view text, ParamMap* params) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t ampersand = text.find('&', start);
    if (ampersand == npos) ampersand = text.size();
    const std::string_view pair = text.substr(start, ampersand - start);
    start = ampersand + 1;
    if (pair.empty()) continue;

    const std::size_t equals = pair.find('=');
    std::string name;
    if (!decodeinto(pair.substr(0, equals), name)) return;
    if (name == ipaddresskey) continue;
    if (equals == npos) {
      params->emplace(std::move(name), std::string());
      continue;
    }
    std::string value;
    if (!decodeinto(pair.substr(equals + 1), value)) {
      params->emplace(std::move(name), std::string());
      return;
    }
    (*params)[std::move(name)] = std::move(value);
  }
}

// A JSON or text body is kept only when its length is stated; one without (a POST
// or PUT with neither Content-Length nor chunked transfer) fails the parse, which
// the caller reports and answers by closing the connection.
void storejson(const httpparse::HttpMessage& message, ParamMap* params) {
  if (message.bodylengthunstated) throw std::length_error("request body of unstated length");
  if (message.body.empty()) return;
  std::string strjson(message.body);
  if (quenmor::isValidJson(strjson)) params->emplace(jsonkey, std::move(strjson));
}

// Where the first boundary line of a multipart body starts: at its first byte, or
// behind a preamble that ends in CRLF. Npos when the body holds none.
std::size_t firstboundaryline(std::string_view body, std::string_view boundary) {
  std::string mark;
  mark.reserve(crlf.size() + dashes.size() + boundary.size());
  mark.append(crlf).append(dashes).append(boundary);
  const std::string_view delimiter = std::string_view(mark).substr(crlf.size());
  if (body.substr(0, delimiter.size()) == delimiter) return 0;
  const std::size_t at = body.find(mark);
  return at == npos ? npos : at + crlf.size();
}

}  // namespace

void parsehttpmsg(std::string request, bool /*chunked: read from the head*/, ParamMap* params,
                  const TrustedProxies& trusted) {
  httpparse::HttpMessage tmsgdata;
  if (httpparse::parserequest(request, tmsgdata) != httpparse::ParseResult::complete) return;
  std::string decoded;
  if (tmsgdata.transfercoding == httpparse::TransferCoding::chunked) {
    // Chunks that have not all arrived give no body.
    if (httpparse::scanchunked(std::string_view(request).substr(tmsgdata.headlength)).status ==
        httpparse::ChunkStatus::complete) {
      decodechunkedbody(request, tmsgdata, decoded);
    }
  }
  parsehttpmsg(tmsgdata, params, trusted);
}

void parsehttpmsg(const httpparse::HttpMessage& tmsgdata, ParamMap* params, const TrustedProxies& trusted) {
  using httpparse::BodyKind;
  // Whether forwarded addresses count is decided on the TCP peer itself, before
  // X-Real-IP can replace it. Without a peer address there is nobody to trust.
  const auto peer = params->find(std::string(ipaddresskey));
  const bool peertrusted = peer != params->end() && trusted.contains(peer->second);

  if (!tmsgdata.uri.empty()) params->emplace(pathkey, std::string(tmsgdata.uri));

  const auto realip = httpparse::getheader(tmsgdata, realipheader);
  if (realip && realip->size() <= maxrealiplength && isaddressliteral(*realip) && peer != params->end() &&
      peer->second == loopbackpeer) {
    peer->second.assign(realip->data(), realip->size());
  }

  if (peertrusted) {
    std::string str_cf_ip;
    getcfconnectingip(tmsgdata, str_cf_ip);
    if (!str_cf_ip.empty()) (*params)[std::string(ipaddresskey)] = std::move(str_cf_ip);
  }

  if (!tmsgdata.contenttype) {
    parsequery(&tmsgdata, params);
    return;
  }
  switch (tmsgdata.bodykind) {
    case BodyKind::multipart: parsemultipart(&tmsgdata, params); break;
    case BodyKind::form: parseformbody(&tmsgdata, params); break;
    case BodyKind::json:
    case BodyKind::text: storejson(tmsgdata, params); break;
    case BodyKind::badmultipart:
    case BodyKind::other: break;
  }
}

void parsemultipart(const httpparse::HttpMessage* message, ParamMap* params) {
  if (message->bodykind != httpparse::BodyKind::multipart) return;
  const std::string_view body = message->body;
  std::size_t position = firstboundaryline(body, message->boundary);
  if (position == npos) return;
  char var_name[multipartnamesize] = {};
  char file_name[multipartnamesize] = {};  // read by the parser, not stored
  for (;;) {
    std::string_view data;
    const std::size_t next = httpparse::parsemultipart(body.substr(position), var_name, sizeof var_name,
                                                       file_name, sizeof file_name, data);
    if (next == 0) return;
    const std::string_view strkey(var_name);
    // The first part of a name counts; a part called "path_key" leaves the path alone.
    if (!strkey.empty() && strkey != ipaddresskey) params->emplace(strkey, data);
    position += next;
  }
}

void parseformbody(const httpparse::HttpMessage* message, ParamMap* params) {
  if (!message->bodylengthunstated) parsefields(message->body, params);
}

void parsequery(const httpparse::HttpMessage* message, ParamMap* params) {
  if (message->query_string) parsefields(*message->query_string, params);
}

void getcfconnectingip(const httpparse::HttpMessage& message, std::string& out) {
  out.clear();
  // The head's own reading of the field: any case, blanks around the value gone. Only
  // an address is taken: the value ends up in logs and in what handlers show.
  const auto value = httpparse::getheader(message, cfconnectingipname);
  if (value && isaddressliteral(*value)) out.assign(value->data(), value->size());
}
