// The log record, its fatal variant, and the default line format.
#pragma once

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "logcore/loglevels.hpp"
#include "logcore/moveoncopy.hpp"

namespace g3 {

class LogMessage;
using DetailsFormatter = std::string (*)(const LogMessage&);

// "2024/01/31 23:59:59 000123\tINFO [file.cpp->Class::function:42]\t"
std::string formatDefaultDetails(const LogMessage& message);
// The whole line: the details, the message and a line end.
std::string formatLine(const LogMessage& message, DetailsFormatter details);
// The same line, appended to `out` (without a string of its own for the default details).
void appendLine(std::string& out, const LogMessage& message, DetailsFormatter details);

class LogMessage {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  LogMessage(std::string file, int line, std::string function, LogLevel level, std::string loggerId);
  // A record that carries only a crash text; nothing in the library makes one.
  explicit LogMessage(const std::string& fatalOsSignalCrashMessage);
  LogMessage(const LogMessage&) = default;
  LogMessage(LogMessage&&) = default;
  LogMessage& operator=(LogMessage other);
  virtual ~LogMessage() = default;

  void swap(LogMessage& other) noexcept;

  // Records come from a pool of their own (recordpool.hpp).
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

  const std::string& file() const { return _file; }
  const std::string& file_path() const { return _file_path; }
  int line() const { return _line; }
  const std::string& function() const { return _function; }
  const LogLevel& level() const { return _level; }
  const std::string& loggerId() const { return _loggerId; }
  const std::string& expression() const { return _expression; }
  const std::string& message() const { return _message; }
  std::string& write() { return _message; }
  TimePoint timestamp() const { return _timestamp; }
  std::thread::id threadID() const { return _call_thread_id; }
  DetailsFormatter detailsFormatter() const { return _detailsFormatter; }

  void setExpression(std::string expression) { _expression = std::move(expression); }

 private:
  DetailsFormatter _detailsFormatter;
  TimePoint _timestamp;
  std::thread::id _call_thread_id;
  std::string _file;
  std::string _file_path;
  int _line;
  std::string _function;
  LogLevel _level;
  std::string _loggerId;  // routes the record to the sinks of the same id; never printed
  std::string _expression;
  std::string _message;
};

// A record that ends the process once every sink has written it.
class FatalMessage : public LogMessage {
 public:
  FatalMessage(const LogMessage& details, int signal_id);
  FatalMessage(const FatalMessage&) = default;
  ~FatalMessage() override = default;

  int signal_id() const { return _signal_id; }
  // The signal's name for a fatal signal, else the level's text.
  std::string reason() const;

 private:
  int _signal_id;
};

using LogMessagePtr = std::unique_ptr<LogMessage>;
using FatalMessagePtr = std::unique_ptr<FatalMessage>;
using LogMessageMover = MoveOnCopy<LogMessagePtr>;
using FatalMessageMover = MoveOnCopy<FatalMessagePtr>;

}  // namespace g3
