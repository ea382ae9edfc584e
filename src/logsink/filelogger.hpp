// Attaching file sinks to a worker: the one place where the worker meets FileSink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logcore/logworker.hpp"
#include "logcore/sinkwrapper.hpp"

namespace g3 {

// The handle of an attached FileSink; like any SinkHandle it only watches the sink.
class FileSinkHandle final : public SinkHandle {
 public:
  explicit FileSinkHandle(SinkHandle attached) : SinkHandle(std::move(attached)) {}
};

// Makes a FileSink and attaches it to `worker` under the same id. The FileSink
// constructor's exceptions pass out unchanged, and nothing is attached then.
std::unique_ptr<FileSinkHandle> addFileLogger(LogWorker& worker, const std::string& prefix,
                                              const std::string& directory, const std::string& loggerid,
                                              bool& rotating, std::uint64_t bytelimit);

}  // namespace g3
