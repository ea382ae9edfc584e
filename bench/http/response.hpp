// Verdict on one response, read whole up to the server's close of the connection.
#pragma once

#include <string_view>

namespace loadgen {

enum class Verdict {
  ok,
  empty,            // the server closed without sending a byte
  no_header_end,    // closed inside the header block
  bad_status,       // not "HTTP/1.x 200"
  no_length,        // no Content-Length, so "whole" cannot be told
  short_body,       // fewer body bytes than Content-Length announced
  extra_bytes,      // more bytes than Content-Length announced
  not_json_object,  // both servers under test answer with a JSON object
};

// The text is everything received on the connection.
Verdict checkresponse(std::string_view text);

// Stable one-word names, used as failure counters in the reports.
const char* verdictname(Verdict verdict);

}  // namespace loadgen
