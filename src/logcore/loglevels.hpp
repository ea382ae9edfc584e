// Log levels: a value and its name. There is no run-time level filter.
#pragma once

#include <string>

struct LogLevel {
  int value;
  std::string text;

  bool operator==(const LogLevel& other) const { return value == other.value; }
  bool operator!=(const LogLevel& other) const { return value != other.value; }
};

// The levels a log statement names, spelled as the call sites write them.
extern const LogLevel DEBUG;
extern const LogLevel INFO;
extern const LogLevel WARNING;
extern const LogLevel FATAL;

namespace g3 {
using ::LogLevel;

namespace internal {
// Levels only the library itself uses.
extern const LogLevel CONTRACT;
extern const LogLevel FATAL_SIGNAL;
extern const LogLevel FATAL_EXCEPTION;

// Every level from FATAL upwards ends the process.
bool isFatalLevel(const LogLevel& level);
}  // namespace internal

// Always true: kept as the statement's one test so a filter could come back in one place.
inline bool levelEnabled(const LogLevel&) { return true; }
}  // namespace g3
