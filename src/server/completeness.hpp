// Decides from the bytes received so far whether a request is complete.
// Pure text work: the connection side (further reads, closing) is WebSocket's.
#pragma once

#include <string_view>

enum class Completeness {
  complete,    // parse and dispatch it
  incomplete,  // read more
  rejected,    // close without a response
};

struct CompletenessResult {
  Completeness outcome = Completeness::incomplete;
  bool chunked = false;  // the header announces chunked transfer
  // Set only for a rejection by media type: the whole Content-Type line as received,
  // which the caller logs after "content_type_erro:content_boundary=".
  std::string_view contenttypeline;
  bool logcontenttype = false;
};

// `request` is everything received on the connection so far.
CompletenessResult testcompleteness(std::string_view request);
