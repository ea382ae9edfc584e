/*
 * Turns a time point into local-time text, letting strftime render the whole seconds and splicing
 * the microseconds in between. The appending function splits the time, fetches the formatted
 * pieces for that second and joins them with the six digits. The pieces live in a per-thread
 * cache, so repeated calls within one second skip strftime and need no lock.
 */
#include "logcore/timeformat.hpp"

#include <ctime>
#include <vector>

namespace g3 {

namespace internal {
std::atomic<ClockFunction> clockNow{&std::chrono::system_clock::now};
}  // namespace internal

namespace {

constexpr std::string_view kMicroseconds = "%f6";

std::string strftimeText(const std::tm& tm, const std::string& format) {
  if (format.empty()) return {};
  std::string out(format.size() * 4 + 64, '\0');
  // strftime returns 0 both for a short buffer and for empty output, so the doubling stops once
  // the buffer exceeds 4096 bytes and yields an empty string.
  for (;;) {
    const std::size_t n = std::strftime(out.data(), out.size(), format.c_str(), &tm);
    if (n > 0 || out.size() > 4096) {
      out.resize(n);
      return out;
    }
    out.resize(out.size() * 2);
  }
}

// The pieces of the format between its "%f6" marks, formatted for one second.
// Records come in bursts within the same second, so each thread keeps the last result.
struct SecondCache {
  std::time_t second = -1;
  std::string format;
  std::vector<std::string> pieces;
};

// The returned reference is valid only until the same thread's next call, which may rebuild the
// pieces.
const std::vector<std::string>& piecesFor(std::time_t second, std::string_view format) {
  thread_local SecondCache cache;
  if (cache.second == second && cache.format == format) return cache.pieces;
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &second);  // the same, with its arguments the other way round
#else
  localtime_r(&second, &tm);
#endif
  cache.pieces.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t mark = format.find(kMicroseconds, start);
    // Without a further mark, substr clamps the oversized count to the rest; "a%f6b" gives "a" and
    // "b".
    cache.pieces.push_back(strftimeText(tm, std::string(format.substr(start, mark - start))));
    if (mark == std::string_view::npos) break;
    start = mark + kMicroseconds.size();
  }
  cache.second = second;
  cache.format = format;
  return cache.pieces;
}

}  // namespace

std::string localtimeFormatted(TimePoint time, std::string_view format) {
  std::string out;
  appendLocaltimeFormatted(out, time, format);
  return out;
}

void appendLocaltimeFormatted(std::string& out, TimePoint time, std::string_view format) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
  auto whole = duration_cast<seconds>(since_epoch);
  // The cast truncates toward zero: -250000 µs gives 0, corrected to -1 s plus 750000 µs.
  if (whole > since_epoch) whole -= seconds(1);  // times before 1970 round down too
  const auto micros = static_cast<unsigned>((since_epoch - whole).count());

  const std::vector<std::string>& pieces = piecesFor(static_cast<std::time_t>(whole.count()), format);
  char digits[6];
  unsigned rest = micros;
  // Filled from the right to keep leading zeros: 1234 becomes "001234".
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }

  out.append(pieces.front());
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    out.append(digits, sizeof digits);
    out.append(pieces[i]);
  }
}

}  // namespace g3
