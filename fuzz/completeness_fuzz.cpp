// testcompleteness on arbitrary texts: no read past the text, a result that agrees
// with itself, and the same result for the same text every time.
#include <string_view>

#include "completeness.hpp"
#include "fuzzsupport.hpp"

namespace {

constexpr std::string_view headerend = "\r\n\r\n";
constexpr std::string_view chunkedtransfer = "Transfer-Encoding: chunked";
constexpr std::string_view chunkedterminator = "\r\n0\r\n\r\n";
constexpr std::string_view typeheader = "Content-Type:";
constexpr std::string_view typeheaderlower = "content-type:";

bool startswith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ExactCopy text(bytesof(data, size));
  const std::string_view request = text.view();
  const CompletenessResult r = testcompleteness(request);

  const std::size_t h = request.find(headerend);
  if (h == std::string_view::npos) {
    FUZZ_CHECK(r.outcome == Completeness::incomplete);
    FUZZ_CHECK(!r.chunked);
  }
  const std::size_t t = request.find(chunkedtransfer);
  FUZZ_CHECK(r.chunked == (h != std::string_view::npos && t != std::string_view::npos && t < h));
  if (r.chunked) FUZZ_CHECK(r.outcome != Completeness::rejected);
  if (r.chunked && r.outcome == Completeness::complete) {
    FUZZ_CHECK(request.find(chunkedterminator) != std::string_view::npos);
  }

  // The line to log is the Content-Type line as received: a view into the text, never
  // holding a line end.
  if (r.logcontenttype) {
    FUZZ_CHECK(r.outcome == Completeness::rejected);
    FUZZ_CHECK(text.holds(r.contenttypeline));
    FUZZ_CHECK(startswith(r.contenttypeline, typeheader) || startswith(r.contenttypeline, typeheaderlower));
    FUZZ_CHECK(r.contenttypeline.find("\r\n") == std::string_view::npos);
  } else {
    FUZZ_CHECK(r.contenttypeline.empty());
  }

  const CompletenessResult again = testcompleteness(request);
  FUZZ_CHECK(again.outcome == r.outcome && again.chunked == r.chunked &&
             again.logcontenttype == r.logcontenttype && again.contenttypeline == r.contenttypeline);
  return 0;
}
