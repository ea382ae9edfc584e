#include "logsink/filesink.hpp"

#include <system_error>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "logcore/logtexts.hpp"
#include "logcore/timeformat.hpp"

namespace g3 {

namespace {

// Every text the file sink writes, in one place.
constexpr std::string_view kIllegalCharacters = "/,|<>:#$%{}[]'\"^!?+* ";
// The line stamp is the core's texts::kLineTimeFormat.
constexpr char kFileNameTimeFormat[] = "%Y%m%d_%H%M%S_%f6";
constexpr char kHeaderText[] =
    "\t\tLOG format: [YYYY/MM/DD hh:mm:ss uuuuuu LEVEL FILE->FUNCTION:LINE] message\n\n";

constexpr char kIllegalCharacter[] = "Illegal character [";
constexpr char kInLognamePrefix[] = "] in logname prefix: ";
constexpr char kEmptyPrefix[] = "Empty filename prefix is not allowed";
constexpr char kForcedAbort[] = "log: forced abort due to illegal log prefix [";
constexpr char kDirectoryError[] = "log_directory erro";
constexpr char kTryWorkingDirectory[] = "Cannot write log file to location, attempting current directory";
constexpr char kCannotOpenAtStartup[] = "cannot open log file at startup";
constexpr char kFileError[] = "FILE ERROR:  could not open log file:[";
constexpr char kStreamState[] = "\n\t\t std::ios_base state = ";
constexpr char kWriteError[] = "FILE ERROR:  could not write log file:[";

constexpr char kUnableToChange[] = " Unable to change log file. Illegal filename or busy? Unsuccessful log name was: ";
constexpr char kChangingFrom[] = "\n\tChanging log file from : ";
constexpr char kToNewLocation[] = "\n\tto new location: ";
constexpr char kNewLogFile[] = "\n\tNew log file. The previous log file was at: ";
constexpr char kShutdownAt[] = " shutdown at: ";
constexpr char kLogFileAt[] = "Log file at: [";

// A burst larger than this is written in pieces of about this size.
constexpr std::size_t kHeldLimit = 64 * 1024;

bool isBlankOrSlash(char c) { return c == '/' || c == ' '; }

// False for an empty string.
bool contains_end(const std::string& text) { return !text.empty() && isBlankOrSlash(text.back()); }

void eraseAll(std::string& text, char c) {
  std::string::size_type at;
  while ((at = text.find(c)) != std::string::npos) text.erase(at, 1);
}

}  // namespace

bool checkPrefix(const std::string& prefix) {
  const std::string::size_type bad = prefix.find_first_of(kIllegalCharacters.data(), 0, kIllegalCharacters.size());
  if (bad != std::string::npos) {
    std::cerr << kIllegalCharacter << prefix[bad] << kInLognamePrefix << "[" << prefix << "]" << std::endl;
    return false;
  }
  if (prefix.empty()) {
    std::cerr << kEmptyPrefix << std::endl;
    return false;
  }
  return true;
}

std::string cleanPrefix(std::string prefix) {
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r', '/', '\\', '.', ':'}) eraseAll(prefix, c);
  if (!checkPrefix(prefix)) return {};
  return prefix;
}

std::string joinLogPath(std::string directory, std::string file_name) {
  for (char& c : directory) {
    if (c == '\\') c = '/';
  }
  while (contains_end(directory)) directory.pop_back();
  if (!directory.empty()) directory += '/';
  return directory + file_name;
}

std::string headerBanner(const std::string&) { return {}; }

std::string makeLogFileName(const std::string& prefix, const std::string& loggerId, bool rotating) {
  std::string name = prefix + ".";
  if (!loggerId.empty()) name += loggerId + ".";
  if (rotating) {
    name += localtimeFormatted(internal::now(), kFileNameTimeFormat) + ".log";
  } else {
    name += "log";
  }
  return name;
}

bool openLogStream(const std::string& path, std::ofstream& stream) {
  // Binary: Windows would otherwise write every line end as CR LF.
  stream.open(path, std::ios_base::out | std::ios_base::app | std::ios_base::binary);
  if (stream.is_open()) return true;
  std::ostringstream error;
  error << kFileError << path << "]" << kStreamState << static_cast<int>(stream.rdstate());
  std::cerr << error.str() << std::endl;
  stream.close();
  return false;
}

std::unique_ptr<std::ofstream> newLogStream(const std::string& path) {
  auto stream = std::make_unique<std::ofstream>();
  if (!openLogStream(path, *stream)) return nullptr;
  return stream;
}

FileSink::FileSink(const std::string& log_prefix, const std::string& log_directory, const std::string& loggerId,
                   bool& rotating, std::uint64_t byteLimit)
    : _detailsFormatter(&formatDefaultDetails),
      _logPath(log_directory),
      _prefix(log_prefix),
      _outptr(std::make_unique<std::ofstream>()),
      _headerText(kHeaderText),
      _loggerId(loggerId),
      _logDir(log_directory),
      _bytesWritten(0),
      _byteLimit(byteLimit),
      _headerPending(true),
      _rotating(rotating) {
  _prefix = cleanPrefix(log_prefix);
  if (!checkPrefix(_prefix)) {
    const std::string complaint = kForcedAbort + log_prefix + "]";
    std::cerr << complaint << std::endl;
    throw std::invalid_argument(complaint);
  }
  if (_byteLimit > 0) _rotating = true;
  if (!log_directory.empty()) makeDirectoryLevels(log_directory);

  const std::string file_name = makeLogFileName(_prefix, "", rotating);
  _logPath = joinLogPath(log_directory, file_name);
  _outptr = newLogStream(_logPath);
  if (!_outptr) {
    std::cerr << kTryWorkingDirectory << std::endl;
    _logPath = "./" + file_name;
    _outptr = newLogStream(_logPath);
  }
  // Every later write goes to this stream, so the sink must not exist without one.
  if (!_outptr) throw std::runtime_error(kCannotOpenAtStartup);
}

FileSink::~FileSink() {
  std::string exit_msg = _loggerId + kShutdownAt + localtimeFormatted(internal::now(), texts::kLineTimeFormat) + "\n";
  _held.append(exit_msg);
  writeHeld();
  exit_msg.append(kLogFileAt).append(_logPath).append("]\n");
  std::cerr << exit_msg << std::flush;
}

// Walks the directory level by level and creates each missing one; filesystem errors
// pass out to the caller. An absolute directory is made from the root down.
void FileSink::makeDirectoryLevels(const std::string& directory) {
  namespace fs = std::filesystem;
  const fs::path path(directory);
  std::string strpath = path.has_root_directory() ? path.root_path().generic_string() : std::string();
  for (const fs::path& element : path.relative_path()) {
    strpath += element.generic_string();
    if (!fs::exists(strpath) && !fs::create_directories(strpath) && !fs::is_directory(strpath)) {
      // create_directories reports "made nothing" without an error only when the level
      // exists by then (made by someone else); what is there is no directory.
      std::cerr << kDirectoryError << std::endl;
      throw fs::filesystem_error(kDirectoryError, strpath, std::make_error_code(std::errc::not_a_directory));
    }
    strpath += "/";
  }
}

void FileSink::receive(const LogMessage& message) {
  if (_headerPending) {
    writeHeader();
    _headerPending = false;
  }
  // The line is made in place at the end of what is held; only a line that switches
  // files is taken out again, to follow the switch's notices.
  const std::size_t start = _held.size();
  appendLine(_held, message, _detailsFormatter);
  const std::size_t length = _held.size() - start;
  _bytesWritten += length;
  if (_byteLimit > 0 && _bytesWritten >= _byteLimit) {
    const std::string strmsg = _held.substr(start);
    _held.resize(start);
    rotateLogFile(_logDir, "", _rotating);
    _held.append(strmsg);
  }
  if (_held.size() >= kHeldLimit) writeHeld();
}

void FileSink::flush() { writeHeld(); }

void FileSink::writeEntry(LogMessageMover message) {
  receive(*message.get());
  flush();
}

std::string FileSink::rotateLogFile(const std::string& log_directory, const std::string& loggerId, bool& rotating) {
  const std::string now_formatted = localtimeFormatted(internal::now(), texts::kLineTimeFormat);
  const std::string file_name = makeLogFileName(_prefix, loggerId, rotating);
  // Without a directory the first file went to the working directory; so do the next.
  const std::string prospect_log = log_directory.empty() ? file_name : log_directory + "/" + file_name;

  std::unique_ptr<std::ofstream> log_stream = newLogStream(prospect_log);
  if (!log_stream) {
    // No line end: the entry that asked for the switch follows on this line.
    _held.append("\n").append(now_formatted).append(kUnableToChange).append(prospect_log);
    return {};
  }

  writeHeader();
  _held.append(now_formatted).append(kChangingFrom).append(_logPath).append(kToNewLocation).append(prospect_log);
  _held.append("\n");
  writeHeld();  // everything held so far belongs to the old file
  const std::string old_log = _logPath;
  _logPath = prospect_log;
  _outptr = std::move(log_stream);
  _bytesWritten = 0;
  _held.append(now_formatted).append(kNewLogFile).append(old_log).append("\n");
  return _logPath;
}

void FileSink::writeHeader() { _held.append(headerBanner(_headerText)); }

// One write and one flush for everything held. The stream's error state is cleared, so
// the next batch is tried again; the failure is reported once until a write succeeds.
void FileSink::writeHeld() {
  if (_held.empty()) return;
  std::ofstream& out = logStream();
  out.write(_held.data(), static_cast<std::streamsize>(_held.size()));
  out.flush();
  _held.clear();
  if (out) {
    _writeFailing = false;
    return;
  }
  out.clear();
  if (_writeFailing) return;
  _writeFailing = true;
  std::cerr << kWriteError << _logPath << "]" << std::endl;
}

}  // namespace g3
