// The few process calls the tests make that differ between POSIX and Windows.
#pragma once

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

// The text a death test expects on standard error. On Windows GoogleTest's regular
// expressions have no bracket expressions and no '.' that matches a line end, and the
// child's standard error ends its lines in CR LF, so there any text is taken; the
// tests check the files the dying process wrote as well.
#ifdef _WIN32
#define DEATH_TEXT(posix_regex) ""
#else
#define DEATH_TEXT(posix_regex) posix_regex
#endif

namespace testplatform {

// How a process a raised signal ended looks to its parent: killed by the signal on
// POSIX; on Windows the C runtime's default action exits with code 3.
inline auto killedby(int signal_number) {
#ifdef _WIN32
  (void)signal_number;
  return testing::ExitedWithCode(3);
#else
  return testing::KilledBySignal(signal_number);
#endif
}

inline void setenvironment(const char* name, const std::string& value, bool overwrite) {
#ifdef _WIN32
  if (!overwrite && std::getenv(name) != nullptr) return;
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), overwrite ? 1 : 0);
#endif
}

// SIGTERM sent to the whole process; Windows has no such thing, and there it is
// raised on the calling thread.
inline void terminateself() {
#ifdef _WIN32
  std::raise(SIGTERM);
#else
  kill(getpid(), SIGTERM);
#endif
}

}  // namespace testplatform
