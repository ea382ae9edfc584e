// The property that a split read cannot change the completeness outcome.
//
// Input: one byte K (taken modulo 9), then K cut positions of two bytes each
// (little-endian, taken modulo the text's length plus one), then the request text.
// The text is fed in the pieces the cuts make, the way the read completion works:
// each read is appended to the receive buffer, the whole buffer is copied and tested,
// and the first outcome other than incomplete ends the connection's reading.
//
// The test keeps no state and looks at the whole text each time, so what a later read
// can change is fixed: the places its searches find (header end, chunked transfer,
// length line, Content-Type line and its line end, boundary marks) and the byte count
// behind the header that the JSON, form and text rules compare with the length. When a
// read decides early and the bytes behind it change none of those places, the whole
// text in one read must decide the same; under a byte-count rule, bytes beyond the
// stated length make the whole text incomplete instead.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

#include "completeness.hpp"
#include "fuzzsupport.hpp"

namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::string_view headerend = "\r\n\r\n";
constexpr std::string_view lineend = "\r\n";
constexpr std::string_view chunkedtransfer = "Transfer-Encoding: chunked";
constexpr std::string_view lengthheader = "Content-Length: ";
constexpr std::string_view typeheader = "Content-Type:";
constexpr std::string_view typeheaderlower = "content-type:";
constexpr std::string_view multiparttype = "multipart/form-data";
constexpr std::string_view boundaryparameter = "boundary=";
constexpr std::string_view countedtypes[] = {"application/json", "application/x-www-form-urlencoded",
                                             "text/plain;charset=UTF-8"};
constexpr std::size_t maxcuts = 8;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != npos; }

// The places the test finds in a text, and the texts it reads at them.
struct Places {
  std::size_t header = npos;
  std::size_t chunked = npos;
  std::size_t length = npos;
  std::string lengthvalue;
  std::size_t type = npos;
  std::size_t typelineend = npos;
  std::string typeline;
  std::size_t firstmark = npos;
  std::size_t closingmark = npos;

  bool operator==(const Places& o) const {
    return header == o.header && chunked == o.chunked && length == o.length && lengthvalue == o.lengthvalue &&
           type == o.type && typelineend == o.typelineend && typeline == o.typeline &&
           firstmark == o.firstmark && closingmark == o.closingmark;
  }
};

Places placesof(std::string_view text) {
  Places p;
  p.header = text.find(headerend);
  if (p.header == npos) return p;
  p.chunked = text.find(chunkedtransfer);
  p.length = text.substr(0, p.header).find(lengthheader);
  if (p.length != npos) {
    const std::size_t start = p.length + lengthheader.size();
    p.lengthvalue = std::string(text.substr(start, text.find(lineend, start) - start));
  }
  p.type = text.find(typeheader);
  if (p.type == npos) p.type = text.find(typeheaderlower);
  if (p.type == npos) return p;
  p.typelineend = text.find(lineend, p.type);
  p.typeline = std::string(text.substr(p.type, p.typelineend == npos ? npos : p.typelineend - p.type));
  const std::size_t b = p.typeline.find(boundaryparameter);
  if (contains(p.typeline, multiparttype) && b != npos && b + boundaryparameter.size() < p.typeline.size()) {
    const std::string mark = "--" + p.typeline.substr(b + boundaryparameter.size());
    if (p.typelineend != npos) p.firstmark = text.find(mark, p.typelineend);
    p.closingmark = text.find(mark + "--\r\n");
  }
  return p;
}

// The length value as the test reads it; 0 for no digits or outside 32 bits.
std::int64_t lengthof(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  std::int64_t n = 0;
  const std::size_t digits = i;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    if (n <= std::int64_t{1} << 32) n = n * 10 + (value[i] - '0');
  }
  if (i == digits) return 0;
  if (negative) n = -n;
  if (n > std::numeric_limits<std::int32_t>::max() || n < std::numeric_limits<std::int32_t>::min()) return 0;
  return n;
}

// True when the text is decided by a byte count behind its header.
bool bycount(const Places& p) {
  if (p.header == npos || p.length == npos || p.chunked != npos || lengthof(p.lengthvalue) == 0) return false;
  if (p.type == npos || contains(p.typeline, multiparttype)) return false;
  for (const std::string_view type : countedtypes) {
    if (contains(p.typeline, type)) return true;
  }
  return false;
}

struct Outcome {
  Completeness outcome;
  bool chunked;
  std::string logline;
  bool operator==(const Outcome& o) const {
    return outcome == o.outcome && chunked == o.chunked && logline == o.logline;
  }
};

// One call as the read completion makes it: on a copy of the buffer, of its exact size.
Outcome test(std::string_view received) {
  const ExactCopy copy(received);
  const CompletenessResult r = testcompleteness(copy.view());
  FUZZ_CHECK(copy.holds(r.contenttypeline));
  return {r.outcome, r.chunked, r.logcontenttype ? std::string(r.contenttypeline) : std::string()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = bytesof(data, size);
  if (input.empty()) return 0;
  const std::size_t cutcount = static_cast<unsigned char>(input[0]) % (maxcuts + 1);
  input.remove_prefix(1);
  if (input.size() < 2 * cutcount) return 0;
  const std::string_view cutbytes = input.substr(0, 2 * cutcount);
  const std::string_view text = input.substr(2 * cutcount);

  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < cutcount; ++i) {
    const std::size_t value = static_cast<unsigned char>(cutbytes[2 * i]) |
                              static_cast<std::size_t>(static_cast<unsigned char>(cutbytes[2 * i + 1])) << 8;
    ends.push_back(value % (text.size() + 1));
  }
  ends.push_back(text.size());
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());

  std::string recvbuf;
  std::size_t decidedat = text.size();
  Outcome stepwise{Completeness::incomplete, false, {}};
  for (const std::size_t end : ends) {
    if (end == 0) continue;  // a read brings at least one byte
    recvbuf.append(text.substr(recvbuf.size(), end - recvbuf.size()));
    stepwise = test(recvbuf);
    if (stepwise.outcome != Completeness::incomplete) {
      decidedat = end;
      break;
    }
  }

  const Outcome whole = test(text);
  // Nothing carries over from call to call: the decision is what that text gives alone.
  FUZZ_CHECK(stepwise == test(text.substr(0, decidedat)));
  if (decidedat == text.size()) {
    FUZZ_CHECK(stepwise == whole);
    return 0;
  }

  const Places early = placesof(text.substr(0, decidedat));
  if (!(early == placesof(text))) return 0;  // the later bytes moved a place the test looks at
  if (bycount(early)) {
    FUZZ_CHECK(stepwise.outcome == Completeness::complete);
    FUZZ_CHECK(whole.outcome == Completeness::incomplete && whole.chunked == stepwise.chunked);
  } else {
    FUZZ_CHECK(stepwise == whole);
  }
  return 0;
}
