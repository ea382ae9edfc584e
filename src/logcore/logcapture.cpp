#include "logcore/logcapture.hpp"

#include <atomic>
#include <iostream>
#include <memory>

#include "logcore/active.hpp"
#include "logcore/crashhandler.hpp"
#include "logcore/logmessage.hpp"
#include "logcore/logtexts.hpp"
#include "logcore/logworker.hpp"

namespace g3 {

LogCapture::LogCapture(const char* file, int line, std::string_view function, const LogLevel& level,
                       std::string loggerId, const char* expression, int fatal_signal, const char* dump)
    : _file(file),
      _line(line),
      _function(function),
      _level(level),
      _loggerId(std::move(loggerId)),
      _expression(expression),
      _fatal_signal(fatal_signal) {
  if (internal::isFatalLevel(level)) _stack_trace = texts::kStackDumpHeader + internal::stackdump(dump);
}

LogCapture::LogCapture(const LogLevel& level, int fatal_signal, const char* dump)
    : LogCapture("", 0, {}, level, std::string(), "", fatal_signal, dump) {}

// Signal actions are process-wide here, so there is nothing to install per thread.
LogCapture::~LogCapture() {
  internal::submitMessage(_stream.release(), _file, _line, _function, _level, _loggerId, _expression,
                          _fatal_signal, _stack_trace);
}

namespace internal {

namespace {
std::atomic<int> fatalReportsUnderWay{0};
}  // namespace

void submitMessage(std::string message, const char* file, int line, std::string_view function,
                   const LogLevel& level, std::string loggerId, const char* expression,
                   int fatal_signal, const std::string& stack_trace) {
  const LogLevel level_copy = level;
  auto record = std::make_unique<LogMessage>(file, line, std::string(function), level_copy, std::move(loggerId));
  record->write() = std::move(message);  // the record's own message is still empty
  record->setExpression(expression);

  if (!isFatalLevel(level_copy)) {
    pushMessageToLogger(std::move(record));
    return;
  }

  // A second fatal event waits for the first report to end the process, except on a
  // logging thread: the first report may itself be waiting for that thread.
  if (fatalReportsUnderWay.fetch_add(1) > 0) {
    std::cerr << texts::kRecursiveCrash << std::flush;
    if (!isLoggingThread()) waitForProcessEnd();
  }
  record->write().append(stack_trace);
  pushFatalMessageToLogger(std::make_unique<FatalMessage>(*record, fatal_signal));
}

}  // namespace internal

}  // namespace g3
