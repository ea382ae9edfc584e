// The log worker: one thread that takes every record and hands a copy to each sink
// attached under the record's logger id.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "logcore/logmessage.hpp"
#include "logcore/sinkwrapper.hpp"

namespace g3 {

class Active;
class BaseSink;

class LogWorker {
 public:
  // Starts the worker's thread.
  static std::unique_ptr<LogWorker> createLogWorker();
  // Unbinds this worker if it is the bound one, drains and removes every sink (each
  // writes its shutdown text), then stops the thread.
  virtual ~LogWorker();
  LogWorker(const LogWorker&) = delete;
  LogWorker& operator=(const LogWorker&) = delete;

  // Gives the sink a thread of its own and adds it to the list under `loggerId`.
  // Records queued after this returns reach the new sink. Not on the worker's thread.
  std::unique_ptr<SinkHandle> attachSink(std::unique_ptr<BaseSink> sink, const std::string& loggerId);

  // Queues a record; called by the log statement through the bound worker.
  void save(LogMessagePtr message);
  // Queues the fatal routine; the process ends on the worker's thread.
  void fatal(FatalMessagePtr message);

 private:
  LogWorker();
  // Appends on the worker's thread and waits until that has happened.
  void addWrappedSink(std::shared_ptr<SinkWrapper> sink);
  void removeAllSinks();
  void deliverToSinks(LogMessageMover message);
  void deliverFatalToSinks(FatalMessageMover message);

  // Read and changed only on the worker's thread; the only owners of the sinks.
  std::vector<std::shared_ptr<SinkWrapper>> _sinks;
  std::unique_ptr<Active> _bg;
};

// Binds the process-wide logger and, the first time, installs the crash handlers.
// Throws std::logic_error while another worker is bound (that binding stays in force)
// and std::invalid_argument for a null worker.
void initializeLogging(LogWorker* worker);

namespace internal {
bool isLoggingInitialized();
// Unbinds the process-wide logger; later statements reach no worker.
void shutDownLogging();
// Unbinds only when `worker` is the bound one; false otherwise.
bool shutDownLoggingForActiveOnly(LogWorker* worker);

void pushMessageToLogger(LogMessagePtr message);
[[noreturn]] void pushFatalMessageToLogger(FatalMessagePtr message);
}  // namespace internal

}  // namespace g3
