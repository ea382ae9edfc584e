// The connection record: one per served TCP connection, recycled through the server's
// record pool. The generation tells every completion handler whether the record still
// serves the connection for which the handler was started; `oncurrent` is the one
// place that asks.
//
// One use of a record, by its phase:
//
//   idle --accept--> handshaking (TLS) --> reading --complete--> dispatched
//     ^                                       |  ^                  |
//     |                                       +--+ more to read     | the responder
//     |                                                             v
//     +------------------ reset (any close, the timer) -------- responding
//
// Every close is a reset: the generation steps, the socket is closed abortively or
// handed to the graceful closer, and the record goes back to the pool as idle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/shared_ptr.hpp>

#include "server/handlermemory.hpp"
#include "server/recordmemory.hpp"

using SslStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
using RecordStreambuf = boost::asio::basic_streambuf<RecordAllocator<char>>;

enum class Phase : std::uint8_t {
  idle,         // in the pool, or taken for the next accept
  handshaking,  // TLS: the server handshake is under way
  reading,      // the request is read until it is complete
  dispatched,   // complete, handed to a handler; the response has not begun
  responding,   // the response write has started
};

struct tag_scoketbuf {
  static constexpr std::size_t kReadSize = 30000;
  // A send or receive buffer that grew beyond this for one request gives its memory
  // back when the record goes idle; one that stayed within it is kept, so that
  // recycling a record for the usual request costs no allocation.
  static constexpr std::size_t kKeptBufferSize = 8192;
  // Above this the generation wraps to 0 at the next reset.
  static constexpr std::uint64_t kGenerationLimit = 1000000000;

  tag_scoketbuf();
  ~tag_scoketbuf();
  tag_scoketbuf(const tag_scoketbuf&) = delete;
  tag_scoketbuf& operator=(const tag_scoketbuf&) = delete;

  // Ends the current use: steps the generation, closes the connection abortively,
  // empties the buffers, goes back to idle. A TLS stream that has carried a session is
  // dropped (a stream takes one session only). Keeps `ip` and does not cancel a
  // pending timer wait.
  void reset();
  // The one rule for the generation: each close and each hand-out steps it by one. A
  // close past kGenerationLimit starts again at 0; a hand-out never wraps, so a record
  // in use has a generation from 1 to kGenerationLimit + 1.
  enum class Step { close, handout };
  void stepgeneration(Step step);
  // Whether the record still serves the use that `generation` was taken from.
  bool current(std::uint64_t generation) const {
    return generation == this->generation.load(std::memory_order_acquire);
  }
  // The request is complete: the request timer no longer closes the connection.
  bool complete() const { return phase >= Phase::dispatched; }
  // Replaces `sendbuf` and `recvbuf` by fresh ones when they grew beyond
  // kKeptBufferSize. Only while no operation uses them: the record is idle.
  void shrinkbuffers();
  // Closes and drops socket, stream and timer. The server calls it on every record
  // still alive at shutdown, while its I/O context exists, so that a record a host
  // keeps (through a responder) can be destroyed later without that context.
  void release();
  // The TCP socket: `socket`, or the lowest layer of `sslstream`.
  boost::asio::ip::tcp::socket& tcpsocket();
  // Gives a natively served connection (`fd`) to the TCP socket, from which on Asio
  // waits for it. True when it is there (or was there already); false leaves `fd` to
  // the reset.
  bool handoff();
  // Closes `fd`, if it is open, abortively.
  void closenative();
  // The read buffer of TLS connections and those on Windows, made at the first read
  // and kept from then on (plain connections on POSIX are read into the server's one
  // buffer). Null when it cannot be made.
  char* readbuffer() noexcept;

  Phase phase = Phase::idle;  // I/O thread only
  std::uint32_t ip = 0;    // peer IPv4 address, host byte order
#ifdef _WIN32
  boost::asio::ip::tcp::endpoint peer;  // filled in by the accept
#endif
  // Written on the I/O thread only; a responder reads it on a host thread.
  std::atomic<std::uint64_t> generation{0};
  boost::shared_ptr<boost::asio::ip::tcp::socket> socket;  // plain mode
  // A plain connection served straight from its accept, before (or without ever)
  // entering Asio; -1 otherwise. POSIX only.
  int fd = -1;
  boost::shared_ptr<SslStream> sslstream;                  // TLS mode
  boost::shared_ptr<boost::asio::deadline_timer> timer;
  // When the pending response write last sent a part; the write watch reads it.
  boost::asio::deadline_timer::time_type writeprogress;
  // The buffers come from record memory, as the record does: made with it, they must
  // not stay behind on the heap beside what Asio keeps (recordmemory.hpp).
  RecordStreambuf sendbuf;  // the response's header block
  std::string sendbody;     // the response's body, moved in from the responder
  RecordStreambuf recvbuf;
  std::unique_ptr<char[]> readbuf;  // kReadSize bytes once made (readbuffer)

  // Operation memory, one slot per kind of pending operation. Sized for TLS, whose
  // operations are the largest (up to about 500 bytes); a timer's wait takes about 200.
#ifdef _WIN32
  HandlerSlot<1> acceptmem;  // the accept waits with a record taken for it
#endif
  HandlerSlot<2> readmem;  // the TLS handshake, then the reads
  HandlerSlot<2, 256> timermem;
  HandlerSlot<1> writemem;
};

// A completion handler that acts only while its record still serves the use it was
// started for; a completion that comes after a close does nothing but let go of what
// it holds. `handler` is called with the record, then the completion's arguments. Its
// memory comes from the record's slot for that kind of operation.
template <class Handler>
struct CurrentHandler {
  boost::shared_ptr<tag_scoketbuf> record;
  std::uint64_t generation;
  Handler handler;

  template <class... Args>
  void operator()(Args&&... args) {
    if (record->current(generation)) handler(record, std::forward<Args>(args)...);
  }
};

template <std::size_t Blocks, std::size_t Size, class Handler>
auto oncurrent(HandlerSlot<Blocks, Size>& slot, const boost::shared_ptr<tag_scoketbuf>& record,
               std::uint64_t generation, Handler handler) {
  return boost::asio::bind_allocator(SlotAllocator<void, Blocks, Size>(&slot),
                                     CurrentHandler<Handler>{record, generation, std::move(handler)});
}

// Plain and TLS connections differ in the stream their reads and writes go through:
// `operation` is called with the record's TLS stream or its socket.
template <class Operation>
void withstream(tag_scoketbuf& record, Operation&& operation) {
  if (record.sslstream) {
    operation(*record.sslstream);
  } else {
    operation(*record.socket);
  }
}
