#include "logcore/logworker.hpp"

#include <exception>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "logcore/active.hpp"
#include "logcore/basesink.hpp"
#include "logcore/crashhandler.hpp"
#include "logcore/g3log.hpp"
#include "logcore/logtexts.hpp"
#include "logcore/sink.hpp"

namespace g3 {

namespace {
// The process-wide logger. Statements read it under the lock, so a worker that
// unbinds itself never has a record handed to it afterwards.
std::mutex bindingMutex;
LogWorker* boundWorker = nullptr;  // guarded by bindingMutex; not owned

void writeToStderr(const char* before, const LogMessage& message, const char* after) {
  std::cerr << before << formatLine(message, &formatDefaultDetails) << after << std::flush;
}
}  // namespace

std::unique_ptr<LogWorker> LogWorker::createLogWorker() {
  std::unique_ptr<LogWorker> worker(new LogWorker());
  worker->_bg = Active::createActive();
  return worker;
}

LogWorker::LogWorker() = default;

LogWorker::~LogWorker() {
  if (!internal::shutDownLoggingForActiveOnly(this) && internal::isLoggingInitialized()) {
    LOGID(WARNING, "") << texts::kUnboundWorkerShutDown;
  }
  _bg->send([this] { removeAllSinks(); });
  _bg.reset();  // runs every record still queued and the removal, then joins
}

// The task holds the record as a plain pointer so that it fits inside std::function
// without an allocation of its own; the Active runs every task it is given, so the
// record is always taken back.
void LogWorker::save(LogMessagePtr message) {
  _bg->send([this, record = message.release()] { deliverToSinks(LogMessageMover(LogMessagePtr(record))); });
}

void LogWorker::fatal(FatalMessagePtr message) {
  _bg->send([this, mover = FatalMessageMover(std::move(message))] { deliverFatalToSinks(mover); });
}

std::unique_ptr<SinkHandle> LogWorker::attachSink(std::unique_ptr<BaseSink> sink, const std::string& loggerId) {
  auto wrapped = std::make_shared<Sink>(std::move(sink), loggerId);
  std::weak_ptr<SinkWrapper> weak = wrapped;
  addWrappedSink(std::move(wrapped));
  return std::make_unique<SinkHandle>(std::move(weak));
}

// A failed append reaches the caller; the worker's thread goes on.
void LogWorker::addWrappedSink(std::shared_ptr<SinkWrapper> sink) {
  std::promise<void> appended;
  _bg->send([this, &sink, &appended] {
    try {
      _sinks.push_back(std::move(sink));
      appended.set_value();
    } catch (...) {
      appended.set_exception(std::current_exception());
    }
  });
  appended.get_future().get();
}

// Each sink's destructor first writes everything already queued to it.
void LogWorker::removeAllSinks() { _sinks.clear(); }

void LogWorker::deliverToSinks(LogMessageMover message) {
  LogMessagePtr record = message.release();
  if (_sinks.empty()) {
    writeToStderr(texts::kNoSinks, *record, texts::kNoSinksEnd);
    return;
  }
  // Every matching sink gets a record of its own; the last one takes the original.
  SinkWrapper* last_match = nullptr;
  for (const auto& sink : _sinks) {
    if (sink->loggerId() != record->loggerId()) continue;
    if (last_match != nullptr) last_match->deliver(LogMessageMover(std::make_unique<LogMessage>(*record)));
    last_match = sink.get();
  }
  if (last_match != nullptr) last_match->deliver(LogMessageMover(std::move(record)));
}

void LogWorker::deliverFatalToSinks(FatalMessageMover message) {
  internal::shutDownLogging();
  FatalMessagePtr record = message.release();
  const std::string reason = record->reason();
  const LogLevel level = record->level();
  const int signal_number = record->signal_id();

  record->write()
      .append(texts::kExiting)
      .append(level.text)
      .append(texts::kFatalType)
      .append(" ")
      .append(reason)
      .append(texts::kFlushed);
  std::cerr << formatLine(*record, &formatDefaultDetails) << std::flush;

  for (const auto& sink : _sinks) {
    if (sink->loggerId() == record->loggerId()) {
      sink->deliver(LogMessageMover(std::make_unique<LogMessage>(*record)));
    }
  }
  removeAllSinks();

  internal::exitWithDefaultSignalHandler(level, signal_number);
}

void initializeLogging(LogWorker* worker) {
  if (worker == nullptr) throw std::invalid_argument(texts::kNullWorker);
  {
    std::lock_guard<std::mutex> lock(bindingMutex);
    if (boundWorker != nullptr) throw std::logic_error(texts::kAlreadyBound);
    boundWorker = worker;
  }
  internal::installCrashHandler();
}

namespace internal {

bool isLoggingInitialized() {
  std::lock_guard<std::mutex> lock(bindingMutex);
  return boundWorker != nullptr;
}

void shutDownLogging() {
  std::lock_guard<std::mutex> lock(bindingMutex);
  boundWorker = nullptr;
}

bool shutDownLoggingForActiveOnly(LogWorker* worker) {
  std::lock_guard<std::mutex> lock(bindingMutex);
  if (boundWorker != worker || worker == nullptr) return false;
  boundWorker = nullptr;
  return true;
}

void pushMessageToLogger(LogMessagePtr message) {
  {
    std::lock_guard<std::mutex> lock(bindingMutex);
    if (boundWorker != nullptr) {
      boundWorker->save(std::move(message));
      return;
    }
  }
  writeToStderr(texts::kNotBound, *message, texts::kNotBoundEnd);
}

void pushFatalMessageToLogger(FatalMessagePtr message) {
  // A logging thread cannot wait for the worker: the worker may be waiting for it.
  if (!isLoggingThread()) {
    std::unique_lock<std::mutex> lock(bindingMutex);
    if (boundWorker != nullptr) {
      boundWorker->fatal(std::move(message));
      lock.unlock();
      waitForProcessEnd();
    }
  } else {
    std::cerr << texts::kCrashOnLoggingThread;
  }
  writeToStderr("", *message, "");
  exitWithDefaultSignalHandler(message->level(), message->signal_id());
}

}  // namespace internal

}  // namespace g3
