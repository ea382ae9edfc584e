// Helpers for the fault and load tests: how long they run, the descriptor limit, what
// the server still holds after clients have gone, and the resident memory.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <boost/json.hpp>

#include "serverfixture.hpp"

namespace soak {

using namespace testing_server;
using clock_type = std::chrono::steady_clock;

// TORVANE_SOAK_SECONDS sets the length of the load run; CI runs the short default.
inline int soakseconds(int fallback) {
  const char* text = std::getenv("TORVANE_SOAK_SECONDS");
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

inline long envnumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  const long value = text != nullptr ? std::atol(text) : 0;
  return value > 0 ? value : fallback;
}

#ifndef _WIN32
// Thousands of loopback sockets on both ends need more than the usual soft limit.
inline void raisedescriptorlimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

inline rlim_t descriptorlimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}
#else
// Windows has no descriptor limit of this kind (under Wine, Wine raises its own).
inline void raisedescriptorlimit() {}
inline unsigned long descriptorlimit() { return 1ul << 20; }
#endif

// "127.0.0.<n>"; n from 1 to 254.
inline std::string loopback(int n) { return "127.0.0." + std::to_string(n); }

// What the server holds at one moment, read on its I/O thread.
struct Holdings {
  std::size_t live = 0;      // records still alive
  std::size_t free = 0;      // records in the free list
  std::size_t addresses = 0; // addresses with open connections
  // Every record is back in the free list (on Windows all but the one the pending
  // accept targets), and no address counts an open connection.
#ifdef _WIN32
  static constexpr std::size_t kHeldByAccept = 1;
#else
  static constexpr std::size_t kHeldByAccept = 0;
#endif
  bool settled() const { return addresses == 0 && live == free + kHeldByAccept; }
};

inline Holdings holdings(WebSocket* server) {
  return oniothread(server, [server] {
    Holdings now;
    now.live = server->recordpool().alive().size();
    now.free = server->recordpool().idle();
    now.addresses = server->openaddresses();
    return now;
  });
}

// Waits up to `limit` for the server to have every record back; returns the last look.
inline Holdings waitsettled(WebSocket* server, std::chrono::milliseconds limit) {
  const auto end = clock_type::now() + limit;
  Holdings now = holdings(server);
  while (!now.settled() && clock_type::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = holdings(server);
  }
  return now;
}

inline std::string describe(const Holdings& now) {
  return "live records " + std::to_string(now.live) + ", in the free list " + std::to_string(now.free) +
         ", addresses counted " + std::to_string(now.addresses);
}

// Resident set size of this process in KiB, from /proc.
inline long residentkib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

inline double secondssince(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Figures go to standard output so that ctest -V and the soak log show them.
template <class... Args>
void figure(const char* format, Args... args) {
  std::printf("[figure] ");
  std::printf(format, args...);
  std::printf("\n");
  std::fflush(stdout);
}

// A host thread that answers requests later: each queued responder is called with its
// body once `delay` has passed since it was queued. Stop it before delweb.
class LaterAnswers {
 public:
  explicit LaterAnswers(std::chrono::milliseconds delay) : delay(delay), worker([this] { loop(); }) {}
  ~LaterAnswers() { stop(); }
  LaterAnswers(const LaterAnswers&) = delete;
  LaterAnswers& operator=(const LaterAnswers&) = delete;

  void push(torvane::Responder respond, std::string body) {
    std::lock_guard<std::mutex> guard(lock);
    queue.push_back(Item{clock_type::now() + delay, std::move(respond), std::move(body)});
    wake.notify_one();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> guard(lock);
      stopping = true;
      wake.notify_one();
    }
    if (worker.joinable()) worker.join();
  }

 private:
  struct Item {
    clock_type::time_point due;
    torvane::Responder respond;
    std::string body;
  };

  void loop() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      if (stopping) return;
      if (queue.empty()) {
        wake.wait(guard);
        continue;
      }
      if (clock_type::now() < queue.front().due) {
        wake.wait_until(guard, queue.front().due);
        continue;
      }
      Item item = std::move(queue.front());
      queue.pop_front();
      guard.unlock();
      item.respond(item.body);
      guard.lock();
    }
  }

  std::chrono::milliseconds delay;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Item> queue;
  bool stopping = false;
  std::thread worker;  // last: it starts once the rest is made
};

}  // namespace soak
