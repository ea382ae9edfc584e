// The property that a split read cannot change the completeness outcome.
//
// Input: one byte K (taken modulo 9), then K cut positions of two bytes each
// (little-endian, taken modulo the text's length plus one), then the request text.
// The text is fed in the pieces the cuts make, the way the read completion works:
// each read is appended to the receive buffer, the whole buffer is tested, and the
// first outcome other than incomplete ends the connection's reading.
//
// Every decision rests on bytes already received: the head ends at its first CRLF
// CRLF, the body at its stated length or at the end of its chunk framing, and bytes
// behind those are not looked at. So the outcome reached after any split is the
// outcome of the whole text in one read.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/completeness.hpp"
#include "fuzzsupport.hpp"

namespace {

constexpr std::size_t maxcuts = 8;

struct Outcome {
  Completeness outcome;
  bool chunked;
  bool malformed;
  std::string logline;
  bool operator==(const Outcome& o) const {
    return outcome == o.outcome && chunked == o.chunked && malformed == o.malformed && logline == o.logline;
  }
};

// One call as the read completion makes it, on a view of exactly the bytes received.
Outcome test(std::string_view received) {
  const ExactCopy copy(received);
  const CompletenessResult r = testcompleteness(copy.view());
  FUZZ_CHECK(copy.holds(r.contenttypeline));
  return {r.outcome, r.chunked, r.malformed, r.logcontenttype ? std::string(r.contenttypeline) : std::string()};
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
  Outcome stepwise{Completeness::incomplete, false, false, {}};
  for (const std::size_t end : ends) {
    if (end == 0) continue;  // a read brings at least one byte
    recvbuf.append(text.substr(recvbuf.size(), end - recvbuf.size()));
    stepwise = test(recvbuf);
    if (stepwise.outcome != Completeness::incomplete) break;
  }
  FUZZ_CHECK(stepwise == test(text));
  return 0;
}
