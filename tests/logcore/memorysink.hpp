// An in-memory sink for the logging tests: it keeps each record's message and line. The
// test keeps the Store; the worker owns the sink.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "logcore/basesink.hpp"
#include "logcore/logmessage.hpp"
#include "logcore/logworker.hpp"

namespace logtest {

class MemorySink : public g3::BaseSink {
 public:
  struct Store {
    std::vector<std::string> messages() const {
      std::lock_guard<std::mutex> lock(mutex);
      return _messages;
    }
    std::vector<std::string> lines() const {
      std::lock_guard<std::mutex> lock(mutex);
      return _lines;
    }

    mutable std::mutex mutex;
    std::vector<std::string> _messages;  // guarded by mutex
    std::vector<std::string> _lines;     // guarded by mutex
  };

  // A record whose message equals `refuse` makes receive() throw instead.
  explicit MemorySink(std::shared_ptr<Store> store, std::string refuse = {})
      : _store(std::move(store)), _refuse(std::move(refuse)) {}

  void receive(const g3::LogMessage& message) override {
    if (!_refuse.empty() && message.message() == _refuse) {
      throw std::runtime_error("refused " + message.loggerId());
    }
    std::lock_guard<std::mutex> lock(_store->mutex);
    _store->_messages.push_back(message.message());
    _store->_lines.push_back(g3::formatLine(message, &g3::formatDefaultDetails));
  }

 private:
  std::shared_ptr<Store> _store;
  std::string _refuse;
};

// Attaches a new MemorySink under `id` and returns its store.
inline std::shared_ptr<MemorySink::Store> attachMemorySink(g3::LogWorker& worker, const std::string& id,
                                                    std::string refuse = {}) {
  auto store = std::make_shared<MemorySink::Store>();
  worker.attachSink(std::make_unique<MemorySink>(store, std::move(refuse)), id);
  return store;
}

}  // namespace logtest
