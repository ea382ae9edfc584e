// A file sink that moves on to a new time-stamped file when its byte limit is
// reached, plus the free functions that name, check and open its files.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "logcore/basesink.hpp"
#include "logcore/logmessage.hpp"

namespace g3 {

// Failures: construction throws, after its texts on standard error (an illegal prefix
// std::invalid_argument; a directory that cannot be made
// std::filesystem::filesystem_error; no file at all std::runtime_error "cannot open log
// file at startup"). Once constructed the sink never throws on purpose: a switch or a
// write that fails costs a text on standard error and the sink goes on.
class FileSink : public BaseSink {
 public:
  // Cleans the prefix, makes the directory level by level and opens the first file,
  // falling back to the working directory.
  FileSink(const std::string& log_prefix, const std::string& log_directory, const std::string& loggerId,
           bool& rotating, std::uint64_t byteLimit);
  // Writes what is held, then the shutdown text into the current file and to standard error.
  ~FileSink() override;

  // One line, counted; when the count reaches the limit the sink first switches files,
  // so the line is the new file's first. The text is held until flush().
  void receive(const LogMessage& message) override;
  // Writes the held text with one write and flushes. A failed write is reported once on
  // standard error until a write succeeds again; its lines still count.
  void flush() override;
  // One line, flushed: receive() then flush().
  void writeEntry(LogMessageMover message);
  // The new file's path, or "" when it did not open (the old file stays current).
  std::string rotateLogFile(const std::string& log_directory, const std::string& loggerId, bool& rotating);

  std::string currentLogPath() const { return _logPath; }
  void setDetailsFormatter(DetailsFormatter formatter) { _detailsFormatter = formatter; }
  void setHeaderText(std::string text) { _headerText = std::move(text); }

 private:
  void writeHeader();
  std::ofstream& logStream() { return *_outptr; }
  void makeDirectoryLevels(const std::string& directory);
  // Writes _held into the current file and flushes.
  void writeHeld();

  DetailsFormatter _detailsFormatter;
  std::string _logPath;
  std::string _prefix;
  std::unique_ptr<std::ofstream> _outptr;
  std::string _headerText;
  std::string _loggerId;  // only for the shutdown text; routing is the worker's
  std::string _logDir;    // as given: every switched-to file goes under it
  std::uint64_t _bytesWritten;
  std::uint64_t _byteLimit;  // 0: never switch
  bool _headerPending;
  bool _rotating;  // names at a switch are time-stamped; forced on by a limit
  std::string _held;  // text for the current file, not yet written
  bool _writeFailing = false;  // the last write failed and was reported
};

// True when the prefix holds none of the illegal characters and is not empty; else
// says why on standard error.
bool checkPrefix(const std::string& prefix);
// Drops white space, "/", "\\", "." and ":"; "" when what is left fails checkPrefix.
std::string cleanPrefix(std::string prefix);
// The directory with "/" separators, no trailing "/" or blanks, then one "/" and the name.
std::string joinLogPath(std::string directory, std::string file_name);
// Always empty: no file receives a header.
std::string headerBanner(const std::string& header);
// prefix "." [id "."] then "%Y%m%d_%H%M%S_%f6" ".log" when rotating, else "log".
std::string makeLogFileName(const std::string& prefix, const std::string& loggerId, bool rotating);
// Opens for appending; on failure says so on standard error and returns false.
bool openLogStream(const std::string& path, std::ofstream& stream);
// An open stream, or empty when openLogStream fails.
std::unique_ptr<std::ofstream> newLogStream(const std::string& path);

}  // namespace g3
