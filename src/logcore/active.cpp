#include "logcore/active.hpp"

#ifndef _WIN32
#include <pthread.h>
#endif

#include <csignal>
#include <exception>
#include <iostream>
#include <utility>

#include "logcore/logtexts.hpp"

namespace g3 {

namespace {
thread_local bool onLoggingThread = false;

#ifndef _WIN32
// Signals sent to the process go to some thread that does not block them. A logging
// thread must not take one: the crash report it would start waits for that very thread.
class BlockProcessSignals {
 public:
  BlockProcessSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGABRT);
    pthread_sigmask(SIG_BLOCK, &blocked, &_previous);
  }
  ~BlockProcessSignals() { pthread_sigmask(SIG_SETMASK, &_previous, nullptr); }
  BlockProcessSignals(const BlockProcessSignals&) = delete;
  BlockProcessSignals& operator=(const BlockProcessSignals&) = delete;

 private:
  sigset_t _previous;
};
#else
// Windows delivers a signal only to the thread that raises it: there is nothing to block.
struct BlockProcessSignals {
  BlockProcessSignals() {}
};
#endif
}  // namespace

namespace internal {
bool isLoggingThread() { return onLoggingThread; }
}  // namespace internal

std::unique_ptr<Active> Active::createActive(Callback afterBatch) {
  std::unique_ptr<Active> active(new Active());
  active->_afterBatch = std::move(afterBatch);
  const BlockProcessSignals inherited_by_the_new_thread;
  active->_thread = std::thread(&Active::run, active.get());
  return active;
}

Active::~Active() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _done = true;
    _pending.store(true, std::memory_order_release);
  }
  _ready.notify_one();
  _thread.join();
}

// The thread waits only on an empty queue, so only the first task of a burst wakes it.
void Active::send(Callback task) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    was_empty = _queue.empty();
    _queue.push_back(std::move(task));
    _pending.store(true, std::memory_order_release);
  }
  if (was_empty) _ready.notify_one();
}

// Takes the whole queue at once, so a burst costs one lock round per batch. Waking a
// sleeping thread costs the sender a system call, so before it sleeps the thread looks
// for more work for a short while: during a burst it stays awake.
void Active::run() {
  onLoggingThread = true;
  std::deque<Callback> batch;
  for (;;) {
    const auto spin_until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (!_pending.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spin_until) {
      std::this_thread::yield();
    }
    {
      std::unique_lock<std::mutex> lock(_mutex);
      _ready.wait(lock, [this] { return !_queue.empty() || _done; });
      if (_queue.empty()) return;  // done, and everything queued has run
      batch.swap(_queue);
      _pending.store(false, std::memory_order_relaxed);
    }
    for (Callback& task : batch) runGuarded(task);
    batch.clear();
    if (_afterBatch) runGuarded(_afterBatch);
  }
}

// The one failure rule of the logging threads: what a task throws is reported in one
// line and goes no further, so a failing sink never takes the host process down.
void Active::runGuarded(const Callback& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    std::cerr << texts::kTaskFailed << e.what() << "\n" << std::flush;
  } catch (...) {
    std::cerr << texts::kTaskFailed << texts::kUnknownException << "\n" << std::flush;
  }
}

}  // namespace g3
