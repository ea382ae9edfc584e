// Attaching file sinks to the worker: the one place where the core meets FileSink.
#include <memory>

#include "filesink.hpp"
#include "logworker.hpp"
#include "sink.hpp"

namespace g3 {

std::unique_ptr<FileSinkHandle> LogWorker::attachSink(std::unique_ptr<FileSink> sink,
                                                      void (FileSink::*call)(LogMessageMover),
                                                      const std::string& loggerId) {
  auto wrapped = std::make_shared<Sink<FileSink>>(std::move(sink), call, loggerId);
  std::weak_ptr<Sink<FileSink>> weak = wrapped;
  addWrappedSink(std::move(wrapped));
  return std::make_unique<FileSinkHandle>(std::move(weak));
}

std::unique_ptr<FileSinkHandle> LogWorker::addFileLogger(const std::string& prefix, const std::string& directory,
                                                         const std::string& loggerid, bool& rotating,
                                                         std::uint64_t bytelimit) {
  auto sink = std::make_unique<FileSink>(prefix, directory, loggerid, rotating, bytelimit);
  return attachSink(std::move(sink), &FileSink::writeEntry, loggerid);
}

}  // namespace g3
