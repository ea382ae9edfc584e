// Local-time formatting with "%f6" (the microseconds of the second, six digits) on
// top of strftime, and the clock every time stamp of the library is read from.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace g3 {

using TimePoint = std::chrono::system_clock::time_point;

// Safe to call from several threads at once.
std::string localtimeFormatted(TimePoint time, std::string_view format);
// The same text, appended to `out`.
void appendLocaltimeFormatted(std::string& out, TimePoint time, std::string_view format);

namespace internal {
using ClockFunction = TimePoint (*)();
// std::chrono::system_clock::now unless a test pins the time.
extern std::atomic<ClockFunction> clockNow;
inline TimePoint now() { return clockNow.load(std::memory_order_relaxed)(); }
}  // namespace internal

}  // namespace g3
