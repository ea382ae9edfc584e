/*
 * Builds a file sink, gives its ownership to the worker and returns a handle to it.
 */
#include "logsink/filelogger.hpp"

#include "logsink/filesink.hpp"

namespace g3 {

std::unique_ptr<FileSinkHandle> addFileLogger(LogWorker& worker, const std::string& prefix,
                                              const std::string& directory, const std::string& loggerid,
                                              bool& rotating, std::uint64_t bytelimit) {
  auto sink = std::make_unique<FileSink>(prefix, directory, loggerid, rotating, bytelimit);
  // The handle that attachSink yields is moved into the returned one.
  return std::make_unique<FileSinkHandle>(std::move(*worker.attachSink(std::move(sink), loggerid)));
}

}  // namespace g3
