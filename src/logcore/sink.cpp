#include "logcore/sink.hpp"

#include <utility>

namespace g3 {

Sink::Sink(std::unique_ptr<BaseSink> sink, std::string loggerId)
    : SinkWrapper(), _real_sink(std::move(sink)), _bg(Active::createActive([this] { _real_sink->flush(); })) {
  _loggerId = std::move(loggerId);
}

Sink::~Sink() { _bg.reset(); }

// A plain pointer keeps the task inside std::function's own storage; the Active runs
// every task, so the record is always taken back, even when receive() throws.
void Sink::deliver(LogMessageMover message) {
  _bg->send([this, record = message.release().release()] {
    const LogMessagePtr owned(record);
    _real_sink->receive(*owned);
  });
}

}  // namespace g3
