// An active object: one thread that runs queued tasks in order.
#pragma once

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

  std::mutex _mutex;
  std::condition_variable _ready;
  std::deque<Callback> _queue;  // guarded by _mutex
  bool _done = false;           // guarded by _mutex
  std::thread _thread;
};

namespace internal {
// True on the thread of any Active: a worker's or a sink's.
bool isLoggingThread();
}  // namespace internal

}  // namespace g3
