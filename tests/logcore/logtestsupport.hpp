// Helpers for the logging tests: a pinned clock, captured standard error, files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "testplatform.hpp"
#include "logcore/timeformat.hpp"
#include "uniquename.hpp"

namespace logtest {

// Every stamp in these tests is read in UTC, whatever the machine's zone.
inline const bool utc_zone = [] {
  testplatform::setenvironment("TZ", "UTC", true);
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
  return true;
}();

// 2024/01/31 23:59:59 plus `micros`, in UTC.
inline g3::TimePoint at(std::int64_t micros, std::int64_t extra_seconds = 0) {
  return g3::TimePoint(std::chrono::seconds(1706745599 + extra_seconds)) + std::chrono::microseconds(micros);
}

// While alive, every time stamp of the library is the time last set.
class PinnedClock {
 public:
  explicit PinnedClock(g3::TimePoint time) {
    set(time);
    g3::internal::clockNow.store(&now);
  }
  ~PinnedClock() { g3::internal::clockNow.store(&std::chrono::system_clock::now); }
  PinnedClock(const PinnedClock&) = delete;
  PinnedClock& operator=(const PinnedClock&) = delete;

  static void set(g3::TimePoint time) { pinned().store(time.time_since_epoch().count()); }

 private:
  static std::atomic<g3::TimePoint::rep>& pinned() {
    static std::atomic<g3::TimePoint::rep> value{0};
    return value;
  }
  static g3::TimePoint now() { return g3::TimePoint(g3::TimePoint::duration(pinned().load())); }
};

#ifdef O_BINARY
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

// Redirects file descriptor 2, so texts written by any thread are caught.
class CapturedStderr {
 public:
  CapturedStderr() : _path(uniquename("stderr-", ".txt")) {
    std::cerr.flush();
    std::fflush(stderr);
    _saved = dup(2);
    // Binary on Windows: the texts are compared as the library writes them, without the
    // C runtime's CR before each LF.
    const int fd = open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kBinary, 0644);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStderr() { restore(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Stops capturing and returns everything caught.
  std::string text() {
    restore();
    std::ifstream in(_path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  void restore() {
    if (_saved < 0) return;
    std::cerr.flush();
    std::fflush(stderr);
    dup2(_saved, 2);
    close(_saved);
    _saved = -1;
  }
  std::string _path;
  int _saved = -1;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path.string(), std::ios::binary);
  out << text;
}

// The regular files directly in `directory`, by name.
inline std::vector<std::string> filesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(directory)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (std::filesystem::is_regular_file(entry.path())) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The content of the one file in `directory` (empty when there is not exactly one).
inline std::string onlyFileIn(const std::filesystem::path& directory) {
  const auto names = filesIn(directory);
  if (names.size() != 1) return {};
  return readFile(directory / names.front());
}

inline std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace logtest
