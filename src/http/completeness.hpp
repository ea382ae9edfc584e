// Decides from the bytes received so far whether a request is complete.
// Pure text work: the connection side (further reads, closing) is WebSocket's.
#pragma once

#include <string>
#include <string_view>

#include "httpparse/httpmessage.hpp"

enum class Completeness {
  complete,    // parse and dispatch it
  incomplete,  // read more
  rejected,    // close without a response
};

struct CompletenessResult {
  Completeness outcome = Completeness::incomplete;
  bool chunked = false;  // the head announces chunked transfer
  // Complete, but the head is no HTTP/1.x request head: nothing of it can be parsed.
  bool malformed = false;
  // Set only for a rejection by media type: the whole Content-Type line as received,
  // which the caller logs after "content_type_erro:content_boundary=".
  std::string_view contenttypeline;
  bool logcontenttype = false;
};

// `request` is everything received on the connection so far. The head is read once,
// into `message`, which the parse takes over when the request is complete.
CompletenessResult testcompleteness(std::string_view request, httpparse::HttpMessage& message);
CompletenessResult testcompleteness(std::string_view request);

// A complete chunked request's body: the chunks' data decoded into `decoded`, at
// which `message.body` then points.
void decodechunkedbody(std::string_view request, httpparse::HttpMessage& message, std::string& decoded);
