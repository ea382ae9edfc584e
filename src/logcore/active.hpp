// An active object: one thread that runs queued tasks in order. A task that throws
// costs one line on standard error; the thread goes on with the next task.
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

  // The thread starts only once the object is fully built. `afterBatch`, when given,
  // runs after each batch of tasks (everything that was queued when the thread last
  // looked), before the thread looks for more or waits.
  static std::unique_ptr<Active> createActive(Callback afterBatch = {});
  // Runs every task already queued, then joins the thread.
  ~Active();
  Active(const Active&) = delete;
  Active& operator=(const Active&) = delete;

  void send(Callback task);

 private:
  Active() = default;
  void run();
  static void runGuarded(const Callback& task) noexcept;

  static constexpr std::chrono::microseconds kSpinBeforeSleep{50};

  std::mutex _mutex;
  std::condition_variable _ready;
  std::deque<Callback> _queue;  // guarded by _mutex
  bool _done = false;           // guarded by _mutex
  std::atomic<bool> _pending{false};  // set with every task; read without the lock
  Callback _afterBatch;  // set before the thread starts
  std::thread _thread;
};

namespace internal {
// True on the thread of any Active: a worker's or a sink's.
bool isLoggingThread();
}  // namespace internal

}  // namespace g3
