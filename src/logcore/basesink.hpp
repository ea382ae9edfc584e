// The interface every sink implements. The worker hands a sink its records on the
// sink's own thread, one at a time in delivery order, and calls flush() once the
// records that were waiting in its queue have all been received.
#pragma once

#include "logcore/logmessage.hpp"

namespace g3 {

class BaseSink {
 public:
  BaseSink() = default;
  BaseSink(const BaseSink&) = delete;
  BaseSink& operator=(const BaseSink&) = delete;
  virtual ~BaseSink() = default;

  // One record. A sink may hold its text back until flush().
  virtual void receive(const LogMessage& message) = 0;
  // Called before the sink's thread waits again: whatever receive() held back goes out
  // now. An attached sink is destroyed only after the flush that follows its last record.
  virtual void flush() {}
};

}  // namespace g3
