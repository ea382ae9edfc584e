// Connection records, their reset, and the free list they are recycled through.
#include "socketbuf.hpp"

#include <algorithm>
#include <chrono>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/make_shared.hpp>

#include "WebScoket.hpp"

namespace {

// The abortive close: linger on with a time-out of 0, shut down both directions and
// close, so the peer gets a reset. A socket that is not open (its connection has gone
// to the graceful closer), or one the peer has already reset, is no error here; for a
// socket that is not open none of the three makes a system call.
void closesocket(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Empties `buffer` and moves its put area back to the start of the memory it holds.
// consume alone leaves the put area where the last use ended, so the next use runs
// into the end of that memory and grows it although nearly all of it is free; a
// record's second connection would then allocate its buffers once more. Asking for
// the whole capacity only moves the positions: the memory is there already.
void rewind(boost::asio::streambuf& buffer) {
  buffer.consume(buffer.size());
  buffer.prepare(buffer.capacity());
}

// A streambuf has no way to give back memory it holds, so a grown one is replaced by
// a fresh one in place. The fresh one allocates its first 128 bytes; were even that
// to fail there would be no buffer left to stand in, hence noexcept.
void shrink(boost::asio::streambuf& buffer) noexcept {
  if (buffer.capacity() <= tag_scoketbuf::kKeptBufferSize) return;
  buffer.~basic_streambuf();
  ::new (static_cast<void*>(&buffer)) boost::asio::streambuf();
}

// How long after records were shed the memory they leave is handed back: one pass
// for a whole burst of closes rather than one per record.
constexpr auto kTrimDelay = std::chrono::seconds(1);

}  // namespace

// readbuf is left uninitialised: every read writes before anything reads it.
tag_scoketbuf::tag_scoketbuf() {}

tag_scoketbuf::~tag_scoketbuf() { release(); }

void tag_scoketbuf::reset() {
  std::uint64_t next = generation.load(std::memory_order_relaxed) + 1;
  if (next > kGenerationLimit) next = 0;
  generation.store(next, std::memory_order_release);
  if (socket) closesocket(*socket);
  if (sslstream) closesocket(sslstream->next_layer());
  rewind(sendbuf);
  rewind(recvbuf);
  sendbody = std::string();  // gives a large body's memory back, not just its length
  state = 0;
  responding = false;
}

void tag_scoketbuf::shrinkbuffers() {
  shrink(sendbuf);
  shrink(recvbuf);
}

void tag_scoketbuf::release() {
  if (socket) {
    closesocket(*socket);
    socket.reset();
  }
  if (sslstream) {
    closesocket(sslstream->next_layer());
    sslstream.reset();
  }
  timer.reset();
}

boost::asio::ip::tcp::socket& tag_scoketbuf::tcpsocket() {
  return socket ? *socket : sslstream->next_layer();
}

boost::shared_ptr<tag_scoketbuf> WebSocket::makesocketbuf() {
  try {
    // Not make_shared: its one block holds the record and the count together, and the
    // registry's weak pointer would keep the whole of it, the 30,000-byte read buffer
    // included, for as long as it stays in the registry after the record has gone.
    boost::shared_ptr<tag_scoketbuf> record(new tag_scoketbuf);
    record->timer = boost::make_shared<boost::asio::deadline_timer>(*io);
    if (usessl) {
      record->sslstream = boost::make_shared<SslStream>(*io, *sslcontext);
    } else {
      record->socket = boost::make_shared<boost::asio::ip::tcp::socket>(*io);
    }
    // Keep the registry from growing with records that are gone.
    if (records.size() == records.capacity()) {
      records.erase(std::remove_if(records.begin(), records.end(),
                                   [](const auto& weak) { return weak.expired(); }),
                    records.end());
    }
    records.push_back(record);
    return record;
  } catch (const std::exception&) {
    return {};
  }
}

boost::shared_ptr<tag_scoketbuf> WebSocket::getsocketbuf() {
  boost::shared_ptr<tag_scoketbuf> phttpsocket;
  if (!freebufs.empty()) {
    phttpsocket = std::move(freebufs.front());
    freebufs.pop_front();
    // Operations still pending on the old stream hold it until they complete, so the
    // record can take a new one at once.
    if (usessl && (phttpsocket->tlsused || !phttpsocket->sslstream)) {
      try {
        phttpsocket->sslstream = boost::make_shared<SslStream>(*io, *sslcontext);
        phttpsocket->tlsused = false;
      } catch (const std::exception&) {
        freebufs.push_front(std::move(phttpsocket));
        return {};
      }
    }
  } else {
    phttpsocket = makesocketbuf();
    if (!phttpsocket) return {};
  }
  rewind(phttpsocket->sendbuf);
  rewind(phttpsocket->recvbuf);
  phttpsocket->generation.fetch_add(1, std::memory_order_acq_rel);
  return phttpsocket;
}

void WebSocket::putsocketbuf(boost::shared_ptr<tag_scoketbuf> record) {
  record->reset();
  if (freebufs.size() < freebufslimit) {
    record->shrinkbuffers();
    freebufs.push_back(std::move(record));
    return;
  }
  // Not kept: the record goes as soon as its last holder lets go. Its request timer's
  // wait would hold it for up to ten seconds more, so that wait ends now.
  boost::system::error_code ignored;
  record->timer->cancel(ignored);
  scheduletrim();
}

void WebSocket::scheduletrim() {
  if (trimpending || !trimtimer) return;
  trimpending = true;
  trimtimer->expires_after(kTrimDelay);
  trimtimer->async_wait([this](const boost::system::error_code& error) {
    trimpending = false;
    if (error) return;
#if defined(__GLIBC__)
    // glibc keeps freed memory inside its heaps, the I/O thread's arena included,
    // until asked to give back what it can.
    ::malloc_trim(0);
#endif
  });
}
