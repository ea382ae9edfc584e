#include "server/closer.hpp"

#include <memory>

#include <boost/asio/steady_timer.hpp>

#include "server/nativesocket.hpp"

namespace {

constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr auto kTlsShutdownLimit = std::chrono::seconds(2);
constexpr std::size_t kDiscardSize = 4096;

using tcp = boost::asio::ip::tcp;

// Once the peer has acknowledged the whole response and nothing is left unread,
// closing is already the graceful end: the response sits with the client and only the
// FIN is still to go.
bool nothingtolose(tcp::socket& socket) {
  boost::system::error_code error;
  return sendqueueempty(socket.native_handle()) && socket.available(error) == 0 && !error;
}

}  // namespace

// One close under way, on the list of its address from start to the close of its
// descriptor. Owned by its own pending operations; goes when the last has completed,
// or with the handlers that the I/O context drops at its destruction.
class Closers::Closing : public std::enable_shared_from_this<Closing> {
 public:
  Closing(Closers* owner, std::uint32_t address, tcp::socket connection)
      : owner(owner), address(address), socket(std::move(connection)), timer(socket.get_executor()) {}
  Closing(Closers* owner, std::uint32_t address, boost::shared_ptr<Stream> connection)
      : owner(owner),
        address(address),
        stream(std::move(connection)),
        socket(stream->get_executor()),
        timer(stream->get_executor()) {}
  ~Closing() {
    if (phase != Phase::closed) owner->unlink(this);
  }
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

  // Sends the closure alert and waits for the peer's, or for its end of the stream,
  // then goes on to the lingering close. A peer that answers neither within the limit
  // has the wait cancelled; its socket is closed the lingering way all the same, so
  // that a response it has not read yet is not dropped.
  void starttls() {
    phase = Phase::tls;
    // The alert follows the response at once: Nagle's rule would hold it back until
    // the client acknowledges the response, which a delayed acknowledgement puts off
    // by up to 40 ms on every connection.
    boost::system::error_code ignored;
    stream->next_layer().set_option(tcp::no_delay(true), ignored);
    timer.expires_after(kTlsShutdownLimit);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (error || self->phase != Phase::tls) return;
      boost::system::error_code ignored;
      self->stream->next_layer().cancel(ignored);
    });
    stream->async_shutdown([self = shared_from_this()](const boost::system::error_code&) {
      if (self->phase != Phase::tls) return;  // ended meanwhile
      self->timer.cancel();
      // The session is over: its stream and buffers go once this handler is done, the
      // socket stays.
      const auto session = std::move(self->stream);
      self->socket = std::move(session->next_layer());
      if (nothingtolose(self->socket)) return self->finish();
      self->startlinger();
    });
  }

  void startlinger() {
    phase = Phase::linger;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    timer.expires_after(kLingerLimit);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error && self->phase == Phase::linger) self->finish();
    });
    discard();
  }

  // The abortive end: the peer gets a reset, whatever is still queued is dropped, and
  // the pending operations complete with errors that find the phase closed.
  void end() {
    boost::system::error_code ignored;
    tcpsocket().set_option(boost::asio::socket_base::linger(true, 0), ignored);
    finish();
  }

  Closing* previous = nullptr;
  Closing* next = nullptr;
  Closers* const owner;
  const std::uint32_t address;

 private:
  enum class Phase { starting, tls, linger, closed };

  tcp::socket& tcpsocket() { return stream ? stream->next_layer() : socket; }

  void discard() {
    socket.async_read_some(boost::asio::buffer(buffer),
                           [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                             if (self->phase != Phase::linger) return;
                             if (error) return self->finish();
                             self->discard();
                           });
  }

  // Closes the descriptor, which is what takes the close off its address's list.
  void finish() {
    if (phase == Phase::closed) return;
    phase = Phase::closed;
    boost::system::error_code ignored;
    timer.cancel();
    tcpsocket().close(ignored);
    owner->unlink(this);
  }

  Phase phase = Phase::starting;
  boost::shared_ptr<Stream> stream;  // TLS, until the closure alerts are over
  tcp::socket socket;                // plain, and TLS after the alerts
  boost::asio::steady_timer timer;
  char buffer[kDiscardSize];
};

void Closers::lingeringclose(tcp::socket socket, std::uint32_t address) {
  if (nothingtolose(socket)) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  auto closing = std::make_shared<Closing>(this, address, std::move(socket));
  link(closing.get());
  closing->startlinger();
}

void Closers::tlsclose(boost::shared_ptr<Stream> stream, std::uint32_t address) {
  auto closing = std::make_shared<Closing>(this, address, std::move(stream));
  link(closing.get());
  closing->starttls();
}

std::int64_t Closers::count(std::uint32_t address) const {
  const auto found = chains.find(address);
  return found == chains.end() ? 0 : found->second.count;
}

bool Closers::endoldest(std::uint32_t address) {
  const auto found = chains.find(address);
  if (found == chains.end()) return false;
  found->second.first->end();
  return true;
}

void Closers::link(Closing* closing) {
  Chain& chain = chains[closing->address];
  closing->previous = chain.last;
  closing->next = nullptr;
  if (chain.last != nullptr) {
    chain.last->next = closing;
  } else {
    chain.first = closing;
  }
  chain.last = closing;
  ++chain.count;
}

void Closers::unlink(Closing* closing) {
  const auto found = chains.find(closing->address);
  if (found == chains.end()) return;
  Chain& chain = found->second;
  (closing->previous != nullptr ? closing->previous->next : chain.first) = closing->next;
  (closing->next != nullptr ? closing->next->previous : chain.last) = closing->previous;
  closing->previous = closing->next = nullptr;
  if (--chain.count == 0) chains.erase(found);
}
