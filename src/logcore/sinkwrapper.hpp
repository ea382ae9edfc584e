// The worker's view of a sink: its logger id and a way to hand it a record.
#pragma once

#include <string>

#include "logmessage.hpp"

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

}  // namespace g3
