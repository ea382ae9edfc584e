// The graceful end of a connection whose response has been written.
//
// Closing a socket with a zero linger, or with request bytes still unread, makes the
// kernel drop what is still queued for sending and reset the connection, so a slow
// reader would lose the tail of its response. The closer instead shuts down the
// sending side, reads and discards until the client closes or two seconds pass, and
// only then closes; linger is off on a served socket, so nothing queued is dropped. A
// connection whose response the client has already acknowledged in full, with nothing
// sent to us still unread, has nothing left to lose and is closed at once.
//
// A TLS connection first sends its closure alert, so that the client sees a clean
// end of the session rather than a truncated one; the alert and the peer's answer are
// given a short time of their own, after which the socket is closed as above anyway.
//
// A close under way still holds its descriptor, so it still counts against its peer
// address's connection limit. `Closers` keeps them by address, oldest first: the
// accept path adds their number to the address's open connections, and when an
// address has no room left it ends that address's oldest close at once, abortively.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/pool/pool_alloc.hpp>
#include <boost/shared_ptr.hpp>

// I/O thread only. It must outlive the I/O context its closes run on: a close that the
// context drops at its destruction takes itself off the list then.
class Closers {
 public:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

  Closers() = default;
  Closers(const Closers&) = delete;
  Closers& operator=(const Closers&) = delete;

  void lingeringclose(boost::asio::ip::tcp::socket socket, std::uint32_t address);
  void tlsclose(boost::shared_ptr<Stream> stream, std::uint32_t address);

  // Closes of `address` whose descriptor is still open.
  std::int64_t count(std::uint32_t address) const;
  // Ends the oldest close of `address` with a reset; false when it has none.
  bool endoldest(std::uint32_t address);

 private:
  class Closing;
  struct Chain {
    Closing* first = nullptr;
    Closing* last = nullptr;
    std::int64_t count = 0;
  };

  void link(Closing* closing);
  void unlink(Closing* closing);

  // Pooled nodes, as for the server's per-address count.
  std::unordered_map<std::uint32_t, Chain, std::hash<std::uint32_t>, std::equal_to<std::uint32_t>,
                     boost::fast_pool_allocator<std::pair<const std::uint32_t, Chain>>>
      chains;
};
