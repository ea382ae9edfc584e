#include "filesink.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "logtexts.hpp"
#include "timeformat.hpp"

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

constexpr char kUnableToChange[] = " Unable to change log file. Illegal filename or busy? Unsuccessful log name was: ";
constexpr char kChangingFrom[] = "\n\tChanging log file from : ";
constexpr char kToNewLocation[] = "\n\tto new location: ";
constexpr char kNewLogFile[] = "\n\tNew log file. The previous log file was at: ";
constexpr char kShutdownAt[] = " shutdown at: ";
constexpr char kLogFileAt[] = "Log file at: [";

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
    // The prefixes are the embedding program's constants: a bad one is a build error.
    std::cerr << kForcedAbort << log_prefix << "]" << std::endl;
    std::abort();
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
  logStream() << exit_msg << std::flush;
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
      // exists by then (made by someone else); anything else is unexplained.
      std::cerr << kDirectoryError << std::endl;
      std::abort();
    }
    strpath += "/";
  }
}

void FileSink::writeEntry(LogMessageMover message) {
  if (_headerPending) {
    writeHeader();
    _headerPending = false;
  }
  const std::string strmsg = formatLine(*message.get(), _detailsFormatter);
  _bytesWritten += strmsg.size();
  if (_byteLimit > 0 && _bytesWritten >= _byteLimit) rotateLogFile(_logDir, "", _rotating);
  logStream() << strmsg << std::flush;
}

std::string FileSink::rotateLogFile(const std::string& log_directory, const std::string& loggerId, bool& rotating) {
  const std::string now_formatted = localtimeFormatted(internal::now(), texts::kLineTimeFormat);
  const std::string file_name = makeLogFileName(_prefix, loggerId, rotating);
  // Without a directory the first file went to the working directory; so do the next.
  const std::string prospect_log = log_directory.empty() ? file_name : log_directory + "/" + file_name;

  std::unique_ptr<std::ofstream> log_stream = newLogStream(prospect_log);
  if (!log_stream) {
    // No line end: the entry that asked for the switch follows on this line.
    logStream() << "\n" << now_formatted << kUnableToChange << prospect_log;
    return {};
  }

  writeHeader();
  logStream() << now_formatted << kChangingFrom << _logPath << kToNewLocation << prospect_log << "\n";
  const std::string old_log = _logPath;
  _logPath = prospect_log;
  _outptr = std::move(log_stream);
  _bytesWritten = 0;
  logStream() << now_formatted << kNewLogFile << old_log << "\n";
  return _logPath;
}

void FileSink::writeHeader() { logStream() << headerBanner(_headerText); }

}  // namespace g3
