// testcompleteness on arbitrary texts: no read past the text, an outcome that agrees
// with the head parser's reading of the same text, and the same result every time.
#include <string_view>

#include "http/completeness.hpp"
#include "httpparse/framing.hpp"
#include "fuzzsupport.hpp"
#include "httpparse/httpmessage.hpp"

namespace {

constexpr std::string_view headerend = "\r\n\r\n";
constexpr std::string_view typename_ = "content-type:";

bool startswithnocase(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != start[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ExactCopy text(bytesof(data, size));
  const std::string_view request = text.view();
  httpparse::HttpMessage message;
  const CompletenessResult r = testcompleteness(request, message);

  if (request.find(headerend) == std::string_view::npos) FUZZ_CHECK(r.outcome == Completeness::incomplete);

  httpparse::HttpMessage head;
  const httpparse::ParseResult parsed = httpparse::parserequest(request, head);
  if (parsed == httpparse::ParseResult::incomplete) FUZZ_CHECK(r.outcome == Completeness::incomplete);
  if (parsed == httpparse::ParseResult::badframing) FUZZ_CHECK(r.outcome == Completeness::rejected);
  FUZZ_CHECK(r.malformed == (parsed == httpparse::ParseResult::malformed));
  if (r.malformed) FUZZ_CHECK(r.outcome == Completeness::complete);
  FUZZ_CHECK(r.chunked == (parsed == httpparse::ParseResult::complete &&
                           head.transfercoding == httpparse::TransferCoding::chunked));

  // A complete request holds all of its body: the stated length, or chunks whose
  // framing has ended.
  if (r.outcome == Completeness::complete && !r.malformed) {
    FUZZ_CHECK(message.headlength <= request.size());
    const std::string_view body = request.substr(message.headlength);
    if (r.chunked) {
      FUZZ_CHECK(httpparse::scanchunked(body).status == httpparse::ChunkStatus::complete);
    } else if (message.contentlength) {
      FUZZ_CHECK(body.size() >= *message.contentlength);
      FUZZ_CHECK(message.body.size() == *message.contentlength);
    }
  }

  // The line to log is the Content-Type line as received: a view into the text that
  // holds no line end.
  if (r.logcontenttype) {
    FUZZ_CHECK(r.outcome == Completeness::rejected);
    FUZZ_CHECK(text.holds(r.contenttypeline));
    FUZZ_CHECK(startswithnocase(r.contenttypeline, typename_));
    FUZZ_CHECK(r.contenttypeline.find_first_of("\r\n") == std::string_view::npos);
  } else {
    FUZZ_CHECK(r.contenttypeline.empty());
  }

  const CompletenessResult again = testcompleteness(request);
  FUZZ_CHECK(again.outcome == r.outcome && again.chunked == r.chunked && again.malformed == r.malformed &&
             again.logcontenttype == r.logcontenttype && again.contenttypeline == r.contenttypeline);
  return 0;
}
