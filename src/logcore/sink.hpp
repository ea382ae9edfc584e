// A sink of type T with its own thread: each record is written by calling the
// chosen member of T there, in the order the worker delivered them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "active.hpp"
#include "sinkwrapper.hpp"

namespace g3 {

template <class T>
class Sink : public SinkWrapper {
 public:
  using Call = void (T::*)(LogMessageMover);

  Sink(std::unique_ptr<T> sink, Call call, std::string loggerId)
      : SinkWrapper(),
        _real_sink(std::move(sink)),
        _bg(Active::createActive()),
        _default_log_call(std::bind(call, _real_sink.get(), std::placeholders::_1)) {
    _loggerId = std::move(loggerId);
  }

  // Every queued record is written before the call and the sink go.
  ~Sink() override { _bg.reset(); }

  // A plain pointer keeps the task inside std::function's own storage; the Active runs
  // every task, so the record is always taken back.
  void deliver(LogMessageMover message) override {
    _bg->send([this, record = message.release().release()] { _default_log_call(LogMessageMover(LogMessagePtr(record))); });
  }

 private:
  // Declaration order matters: the thread must end before the sink it writes to.
  std::unique_ptr<T> _real_sink;
  std::unique_ptr<Active> _bg;
  std::function<void(LogMessageMover)> _default_log_call;
};

}  // namespace g3
