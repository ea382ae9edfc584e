// An attached sink: a BaseSink with its own thread. Each record is received there, in
// the order the worker delivered them, and the sink is flushed after each batch.
#pragma once

#include <memory>
#include <string>

#include "logcore/active.hpp"
#include "logcore/basesink.hpp"
#include "logcore/sinkwrapper.hpp"

namespace g3 {

class Sink final : public SinkWrapper {
 public:
  Sink(std::unique_ptr<BaseSink> sink, std::string loggerId);
  // Every queued record is received and flushed before the sink goes.
  ~Sink() override;

  void deliver(LogMessageMover message) override;

 private:
  // Declaration order matters: the thread must end before the sink it writes to.
  std::unique_ptr<BaseSink> _real_sink;
  std::unique_ptr<Active> _bg;
};

}  // namespace g3
