// Turns a complete request into entries of the parameter map. Only the text of the
// request is read; every view handed around points into `request`.
#include <stdexcept>
#include <string_view>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "WebScoket.hpp"
#include "httpparse.hpp"
#include "mediatypes.hpp"
#include "quenmor.hpp"

namespace {

constexpr std::string_view ipaddresskey = "ipaddress";
constexpr std::string_view pathkey = "path_key";
constexpr std::string_view jsonkey = "parse&json";
constexpr std::string_view loopbackpeer = "127.0.0.1";

constexpr std::string_view realipheader = "X-Real-IP";
constexpr std::string_view contenttypeheader = "Content-Type";
constexpr std::string_view cfconnectingipname = "cf-connecting-ip";
constexpr std::string_view headerseparator = ": ";

// An X-Real-IP value is taken when it is 1 to this many bytes long.
constexpr std::size_t maxrealiplength = 16;
// Query and form fields decode into one buffer; texts of this length or more are not parsed.
constexpr std::size_t decodebuffersize = 6000;
constexpr std::size_t multipartnamesize = 500;

constexpr auto npos = std::string_view::npos;

// "name=value" pairs split at "&", found in place and decoded straight from `text`
// into one buffer: first the name, then the value.
void parsefields(std::string_view text, ParamMap* params) {
  if (text.empty() || text.size() >= decodebuffersize) return;
  char buffer[decodebuffersize];
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t ampersand = text.find('&', start);
    if (ampersand == npos) ampersand = text.size();
    const std::string_view pair = text.substr(start, ampersand - start);
    start = ampersand + 1;
    if (pair.empty()) continue;

    const std::size_t equals = pair.find('=');
    const int namelength = httpparse::urldecode(pair.substr(0, equals), buffer, sizeof buffer, true);
    if (namelength < 0) return;
    std::string name(buffer, static_cast<std::size_t>(namelength));
    if (name == ipaddresskey) continue;
    if (equals == npos) {
      params->emplace(std::move(name), std::string());
      continue;
    }
    const int valuelength = httpparse::urldecode(pair.substr(equals + 1), buffer, sizeof buffer, true);
    if (valuelength < 0) {
      params->emplace(std::move(name), std::string());
      return;
    }
    (*params)[std::move(name)].assign(buffer, static_cast<std::size_t>(valuelength));
  }
}

// A JSON or text body is kept only when its length is stated; one without (a POST
// or PUT with no Content-Length, a chunked one among them) fails the parse, which
// the caller reports and answers by closing the connection.
void storejson(const httpparse::HttpMessage& message, ParamMap* params) {
  if (message.bodylengthunstated) throw std::length_error("request body of unstated length");
  if (message.body.empty()) return;
  std::string strjson(message.body);
  if (quenmor::isValidJson(strjson)) params->emplace(jsonkey, std::move(strjson));
}

}  // namespace

bool WebSocket::parsehttpmsg(std::string request, bool /*chunked: bodies are taken as they came*/,
                             ParamMap* params, const TrustedProxies& trusted) {
  httpparse::HttpMessage tmsgdata;
  if (httpparse::parserequest(request, tmsgdata) != httpparse::ParseResult::complete) return true;

  // Whether forwarded addresses count is decided on the TCP peer itself, before
  // X-Real-IP can replace it. Without a peer address there is nobody to trust.
  const auto peer = params->find(std::string(ipaddresskey));
  const bool peertrusted = peer != params->end() && trusted.contains(peer->second);

  if (!tmsgdata.uri.empty()) params->emplace(pathkey, std::string(tmsgdata.uri));

  const auto realip = httpparse::getheader(tmsgdata, realipheader);
  if (realip && !realip->empty() && realip->size() <= maxrealiplength && peer != params->end() &&
      peer->second == loopbackpeer) {
    peer->second.assign(realip->data(), realip->size());
  }

  if (peertrusted) {
    std::string str_cf_ip;
    getcfconnectingip(request, str_cf_ip);
    if (!str_cf_ip.empty()) (*params)[std::string(ipaddresskey)] = std::move(str_cf_ip);
  }

  const auto strcontenttype = httpparse::getheader(tmsgdata, contenttypeheader);
  if (!strcontenttype) {
    parsequery(&tmsgdata, params);
  } else if (mediatype::contains(*strcontenttype, mediatype::multipart)) {
    parsemultipart(&tmsgdata, params);
  } else if (mediatype::contains(*strcontenttype, mediatype::form)) {
    parseformbody(&tmsgdata, params);
  } else if (mediatype::contains(*strcontenttype, mediatype::json) ||
             mediatype::contains(*strcontenttype, mediatype::text)) {
    storejson(tmsgdata, params);
  }
  return true;
}

bool WebSocket::parsemultipart(const httpparse::HttpMessage* message, ParamMap* params) {
  const std::string_view body = message->body;
  if (body.empty() || message->bodylengthunstated) return true;
  char var_name[multipartnamesize] = {};
  char file_name[multipartnamesize] = {};  // read by the parser, not stored
  std::size_t position = 0;
  for (;;) {
    std::string_view data;
    const std::size_t next = httpparse::parsemultipart(body.substr(position), var_name, sizeof var_name,
                                                       file_name, sizeof file_name, data);
    if (next == 0) return true;
    const std::string_view strkey(var_name);
    // The first part of a name counts; a part called "path_key" leaves the path alone.
    if (!strkey.empty() && strkey != ipaddresskey) params->emplace(strkey, data);
    position += next;
  }
}

bool WebSocket::parseformbody(const httpparse::HttpMessage* message, ParamMap* params) {
  if (!message->bodylengthunstated) parsefields(message->body, params);
  return true;
}

bool WebSocket::parsequery(const httpparse::HttpMessage* message, ParamMap* params) {
  if (message->query_string) parsefields(*message->query_string, params);
  return true;
}

void WebSocket::getcfconnectingip(const std::string& request, std::string& out) {
  out.clear();
  try {
    const std::string_view text(request);
    std::size_t start = 0;
    while (start < text.size()) {
      // A line ends at a line feed; a carriage return before it stays in the line.
      const std::size_t lf = text.find('\n', start);
      const std::string_view line = text.substr(start, lf == npos ? npos : lf - start);
      start = lf == npos ? text.size() : lf + 1;
      // The blank line ends the header block; the body is never looked at.
      if (line.empty() || line == "\r") return;
      const std::size_t separator = line.find(headerseparator);
      if (separator == npos) continue;
      const std::string_view name = line.substr(0, separator);
      const std::string_view value = line.substr(separator + headerseparator.size());
      if (boost::algorithm::iequals(name, cfconnectingipname) && !value.empty()) {
        out.assign(value.data(), value.size());
        boost::algorithm::trim(out);
        return;
      }
    }
  } catch (const std::exception&) {
    out.clear();
  }
}
