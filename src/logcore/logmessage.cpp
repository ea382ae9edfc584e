/*
 * Builds log records and turns them into lines of text. A record takes its time and thread when it
 * is constructed, so a line shows when the record was made, not when a sink formats it. A fatal
 * record is a copy of a plain one with a signal number added, and keeps both.
 */
#include "logcore/logmessage.hpp"

#include "logcore/crashhandler.hpp"
#include "logcore/logtexts.hpp"
#include "logcore/recordpool.hpp"
#include "logcore/timeformat.hpp"

namespace g3 {

namespace {
// Either separator counts: "src/a.cpp" gives "a.cpp", and a path without one comes back whole.
std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

namespace {
void appendDefaultDetails(std::string& out, const LogMessage& message) {
  appendLocaltimeFormatted(out, message.timestamp(), texts::kLineTimeFormat);
  out.append("\t").append(message.level().text).append(" [").append(message.file());
  out.append("->").append(message.function()).append(":").append(std::to_string(message.line()));
  out.append("]\t");
}
}  // namespace

std::string formatDefaultDetails(const LogMessage& message) {
  std::string out;
  // Room for the whole line, so formatLine's append does not move it again.
  out.reserve(64 + message.file().size() + message.function().size() + message.message().size());
  appendDefaultDetails(out, message);
  return out;
}

std::string formatLine(const LogMessage& message, DetailsFormatter details) {
  std::string out = details(message);
  out.append(message.message()).append("\n");
  return out;
}

void appendLine(std::string& out, const LogMessage& message, DetailsFormatter details) {
  // The default formatter is recognised by its address, so its details go straight into `out`
  // without a temporary string.
  if (details == &formatDefaultDetails) {
    appendDefaultDetails(out, message);
  } else {
    out.append(details(message));
  }
  out.append(message.message()).append("\n");
}

// Members are initialised in declaration order: `_file` must stay declared before `_file_path`,
// whose initialiser moves `file` away.
LogMessage::LogMessage(std::string file, int line, std::string function, LogLevel level, std::string loggerId)
    : _detailsFormatter(&formatDefaultDetails),
      _timestamp(internal::now()),
      _call_thread_id(std::this_thread::get_id()),
      _file(baseName(file)),
      _file_path(std::move(file)),
      _line(line),
      _function(std::move(function)),
      _level(std::move(level)),
      _loggerId(std::move(loggerId)) {}

LogMessage::LogMessage(const std::string& fatalOsSignalCrashMessage)
    : LogMessage({}, 0, {}, internal::FATAL_SIGNAL, {}) {
  _message.append(fatalOsSignalCrashMessage);
}

void* LogMessage::operator new(std::size_t size) { return internal::takeRecordBlock(size); }

// The virtual destructor makes `size` that of the real type, so a FatalMessage deleted through a
// LogMessage pointer gives back the size it took.
void LogMessage::operator delete(void* block, std::size_t size) noexcept { internal::giveRecordBlock(block, size); }

LogMessage& LogMessage::operator=(LogMessage other) {
  swap(other);
  return *this;
}

// Assignment relies on this list: a field left out would keep its old value.
void LogMessage::swap(LogMessage& other) noexcept {
  using std::swap;
  swap(_detailsFormatter, other._detailsFormatter);
  swap(_timestamp, other._timestamp);
  swap(_call_thread_id, other._call_thread_id);
  swap(_file, other._file);
  swap(_file_path, other._file_path);
  swap(_line, other._line);
  swap(_function, other._function);
  swap(_level, other._level);
  swap(_loggerId, other._loggerId);
  swap(_expression, other._expression);
  swap(_message, other._message);
}

FatalMessage::FatalMessage(const LogMessage& details, int signal_id)
    : LogMessage(details), _signal_id(signal_id) {}

// With signal SIGABRT, a FATAL_SIGNAL record gives "SIGABRT" but a CONTRACT record gives
// "CONTRACT".
std::string FatalMessage::reason() const {
  if (level() == internal::FATAL_SIGNAL) return internal::signalName(_signal_id);
  return level().text;
}

}  // namespace g3
