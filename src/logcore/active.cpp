#include "active.hpp"

#include <pthread.h>

#include <csignal>
#include <utility>

namespace g3 {

namespace {
thread_local bool onLoggingThread = false;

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
}  // namespace

namespace internal {
bool isLoggingThread() { return onLoggingThread; }
}  // namespace internal

std::unique_ptr<Active> Active::createActive() {
  std::unique_ptr<Active> active(new Active());
  const BlockProcessSignals inherited_by_the_new_thread;
  active->_thread = std::thread(&Active::run, active.get());
  return active;
}

Active::~Active() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _done = true;
  }
  _ready.notify_one();
  _thread.join();
}

void Active::send(Callback task) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _queue.push_back(std::move(task));
  }
  _ready.notify_one();
}

// Takes the whole queue at once, so a burst costs one lock round per batch.
void Active::run() {
  onLoggingThread = true;
  std::deque<Callback> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(_mutex);
      _ready.wait(lock, [this] { return !_queue.empty() || _done; });
      if (_queue.empty()) return;  // done, and everything queued has run
      batch.swap(_queue);
    }
    for (Callback& task : batch) task();
    batch.clear();
  }
}

}  // namespace g3
