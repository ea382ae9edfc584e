#include "server/recordpool.hpp"

#include <algorithm>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "server/recordmemory.hpp"

namespace {

// How long after records were shed the memory they leave is handed back: one pass
// for a whole burst of closes rather than one per record.
constexpr auto kTrimDelay = std::chrono::seconds(1);

// A record lives in a slot of record memory and gives it back as soon as it is
// destroyed; its count block is a slot of its own, which stays only as long as a weak
// pointer (the registry's) does.
struct RecordDeleter {
  void operator()(tag_scoketbuf* record) const noexcept {
    record->~tag_scoketbuf();
    recordmemory::deallocate(record, sizeof(tag_scoketbuf));
  }
};

boost::shared_ptr<tag_scoketbuf> newrecord() {
  static_assert(alignof(tag_scoketbuf) <= recordmemory::kGrain, "slots are aligned to kGrain only");
  void* slot = recordmemory::allocate(sizeof(tag_scoketbuf));
  tag_scoketbuf* record = nullptr;
  try {
    record = ::new (slot) tag_scoketbuf;
  } catch (...) {
    recordmemory::deallocate(slot, sizeof(tag_scoketbuf));
    throw;
  }
  // On failure the constructor hands the record to the deleter.
  return boost::shared_ptr<tag_scoketbuf>(record, RecordDeleter(), RecordAllocator<tag_scoketbuf>());
}

template <class T, class... Args>
boost::shared_ptr<T> makecompanion(Args&... args) {
  return boost::allocate_shared<T>(RecordAllocator<T>(), args...);
}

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
    // Not one block for the record and its count: the registry's weak pointer would
    // keep the whole of it (its operation memory included) for as long as it stays in
    // the registry after the record has gone.
    boost::shared_ptr<tag_scoketbuf> record = newrecord();
    record->timer = makecompanion<boost::asio::deadline_timer>(io);
    if (tls != nullptr) {
      // The stream and the buffers OpenSSL gives it are large and stay on the heap.
      record->sslstream = boost::make_shared<SslStream>(io, *tls);
    } else {
      record->socket = makecompanion<boost::asio::ip::tcp::socket>(io);
    }
    // Keep the registry from growing with records that are gone.
    if (registry.size() == registry.capacity()) compactregistry();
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
    if (!error) trim();
  });
}

void RecordPool::trim() {
  letidlego();
  // After the completions of the timer waits just cancelled, which hold their records.
  boost::asio::post(io, [this] {
    compactregistry();
    // A burst's worth of room is not kept for the next one.
    if (registry.size() < registry.capacity() / 4) registry.shrink_to_fit();
#if defined(__GLIBC__)
    // glibc keeps freed memory inside its heaps, the I/O thread's arena included,
    // until asked to give back what it can.
    ::malloc_trim(0);
#endif
  });
}

void RecordPool::letidlego() {
  // An idle record keeps its chunk of record memory mapped. A chunk whose records are
  // all idle is mapped for their reuse alone: they go. Idle records that share a chunk
  // with one in use cost nothing more and stay.
  std::vector<const void*> chunks;
  chunks.reserve(idlerecords.size());
  for (const auto& record : idlerecords) chunks.push_back(recordmemory::chunkof(record.get()));
  std::sort(chunks.begin(), chunks.end());
  std::deque<boost::shared_ptr<tag_scoketbuf>> kept;
  std::vector<boost::shared_ptr<tag_scoketbuf>> leaving;
  for (auto& record : idlerecords) {
    const void* chunk = recordmemory::chunkof(record.get());
    const auto range = std::equal_range(chunks.begin(), chunks.end(), chunk);
    const auto idlethere = static_cast<std::size_t>(range.second - range.first);
    if (recordmemory::slotsinuse(record.get()) > idlethere) {
      kept.push_back(std::move(record));
    } else {
      leaving.push_back(std::move(record));
    }
  }
  idlerecords.swap(kept);
  for (auto& record : leaving) {
    boost::system::error_code ignored;
    record->timer->cancel(ignored);
  }
}

void RecordPool::compactregistry() {
  registry.erase(std::remove_if(registry.begin(), registry.end(),
                                [](const auto& weak) { return weak.expired(); }),
                 registry.end());
}
