// The worker's view of a sink: its logger id and a way to hand it a record; and the
// handle that attaching returns.
#pragma once

#include <memory>
#include <string>

#include "logcore/logmessage.hpp"

namespace g3 {

class SinkWrapper {
 public:
  SinkWrapper() = default;
  SinkWrapper(const SinkWrapper&) = delete;
  SinkWrapper& operator=(const SinkWrapper&) = delete;
  virtual ~SinkWrapper() = default;

  // Queues the record on the sink's own thread.
  virtual void deliver(LogMessageMover message) = 0;

  const std::string& loggerId() const { return _loggerId; }

 protected:
  std::string _loggerId;  // fixed once the sink is attached
};

// What attaching a sink returns. It holds only a weak reference: dropping it neither
// detaches nor stops the sink.
class SinkHandle {
 public:
  explicit SinkHandle(std::weak_ptr<SinkWrapper> sink) : _sink(std::move(sink)) {}
  virtual ~SinkHandle() = default;
  // False once the worker has let the sink go.
  bool attached() const { return !_sink.expired(); }

 private:
  std::weak_ptr<SinkWrapper> _sink;
};

}  // namespace g3
