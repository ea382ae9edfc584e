// The connection record: one per served TCP connection, recycled through the server's
// free list. The generation tells every completion handler whether the record still
// serves the connection for which the handler was started.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/shared_ptr.hpp>

#include "handlermemory.hpp"

using SslStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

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
  // empties the buffers. Keeps `ip` and does not cancel a pending timer wait.
  void reset();
  // Replaces `sendbuf` and `recvbuf` by fresh ones when they grew beyond
  // kKeptBufferSize. Only while no operation uses them: the record is idle.
  void shrinkbuffers();
  // Closes and drops socket, stream and timer. The server calls it on every record
  // still alive at shutdown, while its I/O context exists, so that a record a host
  // keeps (through a responder) can be destroyed later without that context.
  void release();
  // The TCP socket: `socket`, or the lowest layer of `sslstream`.
  boost::asio::ip::tcp::socket& tcpsocket();

  std::int32_t state = 0;  // 0 receiving, 1 complete and waiting for the response
  std::uint32_t ip = 0;    // peer IPv4 address, host byte order
  boost::asio::ip::tcp::endpoint peer;  // filled in by the accept
  // Written on the I/O thread only; a responder reads it on a host thread.
  std::atomic<std::uint64_t> generation{0};
  boost::shared_ptr<boost::asio::ip::tcp::socket> socket;  // plain mode
  boost::shared_ptr<SslStream> sslstream;                  // TLS mode
  boost::shared_ptr<boost::asio::deadline_timer> timer;
  // When the pending response write last sent a part; the write watch reads it.
  boost::asio::deadline_timer::time_type writeprogress;
  boost::asio::streambuf sendbuf;  // the response's header block
  std::string sendbody;            // the response's body, moved in from the responder
  boost::asio::streambuf recvbuf;
  char readbuf[kReadSize];
  // A response write has been started for the current use; I/O thread only. It keeps
  // a second responder call from starting a second write.
  bool responding = false;
  // `sslstream` has carried a TLS session (its handshake was started). A TLS stream
  // cannot take a second session, so getsocketbuf gives the record a fresh one.
  bool tlsused = false;

  // Operation memory, one slot per kind of pending operation.
  HandlerSlot acceptmem;
  HandlerSlot readmem;  // the TLS handshake, then the reads
  HandlerSlot timermem;
  HandlerSlot writemem;
};
