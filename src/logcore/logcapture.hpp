// One executed log statement: collects the message and, when the statement ends,
// hands the finished record to the bound worker.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

#include "logcore/loglevels.hpp"
#include "logcore/messagestream.hpp"

namespace g3 {

class LogCapture {
 public:
  // `function` must outlive the statement (the compiler's function-name literal does).
  LogCapture(const char* file, int line, std::string_view function, const LogLevel& level,
             std::string loggerId, const char* expression = "", int fatal_signal = SIGABRT,
             const char* dump = nullptr);
  // For the crash handlers: no source position and the empty logger id.
  LogCapture(const LogLevel& level, int fatal_signal, const char* dump = nullptr);
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Submits the record.
  virtual ~LogCapture();

  std::ostream& stream() { return _stream; }
  const std::string& loggerId() const { return _loggerId; }
  const std::string& stackTrace() const { return _stack_trace; }

 private:
  MessageStream _stream;
  std::string _stack_trace;
  const char* _file;
  int _line;
  std::string_view _function;
  const LogLevel& _level;
  std::string _loggerId;
  const char* _expression;
  int _fatal_signal;
};

namespace internal {
// Turns a finished capture into a record and passes it on: a plain record to the bound
// worker's queue, a fatal one through the worker's fatal routine.
void submitMessage(std::string message, const char* file, int line, std::string_view function,
                   const LogLevel& level, std::string loggerId, const char* expression,
                   int fatal_signal, const std::string& stack_trace);
}  // namespace internal

}  // namespace g3
