// An active object: one thread that runs queued tasks in order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace g3 {

class Active {
 public:
  using Callback = std::function<void()>;

  // The thread starts only once the object is fully built.
  static std::unique_ptr<Active> createActive();
  // Runs every task already queued, then joins the thread.
  ~Active();
  Active(const Active&) = delete;
  Active& operator=(const Active&) = delete;

  void send(Callback task);

 private:
  Active() = default;
  void run();

  static constexpr std::chrono::microseconds kSpinBeforeSleep{50};

  std::mutex _mutex;
  std::condition_variable _ready;
  std::deque<Callback> _queue;  // guarded by _mutex
  bool _done = false;           // guarded by _mutex
  std::atomic<bool> _pending{false};  // set with every task; read without the lock
  std::thread _thread;
};

namespace internal {
// True on the thread of any Active: a worker's or a sink's.
bool isLoggingThread();
}  // namespace internal

}  // namespace g3
