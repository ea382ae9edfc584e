#include "server/recordpool.hpp"

#include <algorithm>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/make_shared.hpp>

namespace {

// How long after records were shed the memory they leave is handed back: one pass
// for a whole burst of closes rather than one per record.
constexpr auto kTrimDelay = std::chrono::seconds(1);

}  // namespace

RecordPool::RecordPool(boost::asio::io_context& io, boost::asio::ssl::context* tls)
    : io(io), tls(tls), trimtimer(io) {}

RecordPool::~RecordPool() {
  idlerecords.clear();
  // What is left of a record a host still holds is plain memory.
  for (auto& weak : registry) {
    if (auto record = weak.lock()) record->release();
  }
}

boost::shared_ptr<tag_scoketbuf> RecordPool::make() {
  try {
    // Not make_shared: its one block holds the record and the count together, and the
    // registry's weak pointer would keep the whole of it (its operation memory
    // included) for as long as it stays in the registry after the record has gone.
    boost::shared_ptr<tag_scoketbuf> record(new tag_scoketbuf);
    record->timer = boost::make_shared<boost::asio::deadline_timer>(io);
    if (tls != nullptr) {
      record->sslstream = boost::make_shared<SslStream>(io, *tls);
    } else {
      record->socket = boost::make_shared<boost::asio::ip::tcp::socket>(io);
    }
    // Keep the registry from growing with records that are gone.
    if (registry.size() == registry.capacity()) {
      registry.erase(std::remove_if(registry.begin(), registry.end(),
                                    [](const auto& weak) { return weak.expired(); }),
                     registry.end());
    }
    registry.push_back(record);
    return record;
  } catch (const std::exception&) {
    return {};
  }
}

boost::shared_ptr<tag_scoketbuf> RecordPool::take() {
  boost::shared_ptr<tag_scoketbuf> record;
  if (!idlerecords.empty()) {
    record = std::move(idlerecords.front());
    idlerecords.pop_front();
    // A record whose stream carried a session gave it up at its reset.
    if (tls != nullptr && !record->sslstream) {
      try {
        record->sslstream = boost::make_shared<SslStream>(io, *tls);
      } catch (const std::exception&) {
        idlerecords.push_front(std::move(record));
        return {};
      }
    }
  } else {
    record = make();
    if (!record) return {};
  }
  record->stepgeneration(tag_scoketbuf::Step::handout);
  return record;
}

void RecordPool::give(boost::shared_ptr<tag_scoketbuf> record) {
  record->reset();
  if (idlerecords.size() < limit) {
    record->shrinkbuffers();
    idlerecords.push_back(std::move(record));
    return;
  }
  // Not kept: the record goes as soon as its last holder lets go. Its request timer's
  // wait would hold it for up to ten seconds more, so that wait ends now.
  boost::system::error_code ignored;
  record->timer->cancel(ignored);
  scheduletrim();
}

std::vector<boost::shared_ptr<tag_scoketbuf>> RecordPool::alive() const {
  std::vector<boost::shared_ptr<tag_scoketbuf>> live;
  for (const auto& weak : registry) {
    if (auto record = weak.lock()) live.push_back(std::move(record));
  }
  return live;
}

void RecordPool::putback(boost::shared_ptr<tag_scoketbuf> record) { idlerecords.push_front(std::move(record)); }

void RecordPool::scheduletrim() {
  if (trimpending) return;
  trimpending = true;
  trimtimer.expires_after(kTrimDelay);
  trimtimer.async_wait([this](const boost::system::error_code& error) {
    trimpending = false;
    if (error) return;
#if defined(__GLIBC__)
    // glibc keeps freed memory inside its heaps, the I/O thread's arena included,
    // until asked to give back what it can.
    ::malloc_trim(0);
#endif
  });
}
