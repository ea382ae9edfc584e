#include "http/completeness.hpp"

#include "httpparse/framing.hpp"

CompletenessResult testcompleteness(std::string_view request, httpparse::HttpMessage& message) {
  using httpparse::BodyKind;
  CompletenessResult result;
  switch (httpparse::parserequest(request, message)) {
    case httpparse::ParseResult::incomplete:
      return result;
    case httpparse::ParseResult::badframing:
      result.outcome = Completeness::rejected;
      return result;
    case httpparse::ParseResult::malformed:
      // Handed on with the peer's address alone; no body is waited for.
      result.outcome = Completeness::complete;
      result.malformed = true;
      return result;
    case httpparse::ParseResult::complete:
      break;
  }

  result.chunked = message.transfercoding == httpparse::TransferCoding::chunked;
  const bool hasbody = result.chunked || message.contentlength.value_or(0) > 0;
  if (!hasbody) {
    result.outcome = Completeness::complete;
    return result;
  }
  // A body needs a type the parameter map can take; without a Content-Type it is
  // read and left out of the map.
  if (message.contenttype) {
    const BodyKind kind = message.bodykind;
    if (kind == BodyKind::other) {
      result.outcome = Completeness::rejected;
      result.contenttypeline = message.contenttypeline;
      result.logcontenttype = true;
      return result;
    }
    if (kind == BodyKind::badmultipart) {
      result.outcome = Completeness::rejected;
      return result;
    }
  }

  const std::string_view body = request.substr(message.headlength);
  if (result.chunked) {
    switch (httpparse::scanchunked(body).status) {
      case httpparse::ChunkStatus::incomplete: break;
      case httpparse::ChunkStatus::complete: result.outcome = Completeness::complete; break;
      case httpparse::ChunkStatus::bad: result.outcome = Completeness::rejected; break;
    }
  } else if (body.size() >= *message.contentlength) {
    // Bytes behind the stated length are no part of the request.
    result.outcome = Completeness::complete;
  }
  return result;
}

CompletenessResult testcompleteness(std::string_view request) {
  httpparse::HttpMessage message;
  return testcompleteness(request, message);
}

void decodechunkedbody(std::string_view request, httpparse::HttpMessage& message, std::string& decoded) {
  httpparse::decodechunked(request.substr(message.headlength), decoded);
  message.body = decoded;
}
