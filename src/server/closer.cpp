#include "closer.hpp"

#include <memory>

#include <boost/asio/steady_timer.hpp>

#include "nativesocket.hpp"

namespace {

constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr auto kTlsShutdownLimit = std::chrono::seconds(2);
constexpr std::size_t kDiscardSize = 4096;

// Owned by its own pending read and timer wait; goes when both have completed. If the
// server's I/O context is destroyed first, it goes with the handlers the context drops.
class LingeringClose : public std::enable_shared_from_this<LingeringClose> {
 public:
  explicit LingeringClose(boost::asio::ip::tcp::socket connection)
      : socket(std::move(connection)), timer(socket.get_executor()) {}

  void start() {
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    timer.expires_after(kLingerLimit);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->finish();
    });
    discard();
  }

 private:
  void discard() {
    socket.async_read_some(boost::asio::buffer(buffer),
                           [self = shared_from_this()](const boost::system::error_code& error,
                                                       std::size_t) {
                             if (error) {
                               self->finish();
                             } else {
                               self->discard();
                             }
                           });
  }

  void finish() {
    boost::system::error_code ignored;
    timer.cancel();
    socket.close(ignored);
  }

  boost::asio::ip::tcp::socket socket;
  boost::asio::steady_timer timer;
  char buffer[kDiscardSize];
};

// Sends the closure alert and waits for the peer's, or for its end of the stream,
// then hands the socket to the lingering close. A peer that answers neither within
// the limit has the wait cancelled; its socket is closed the lingering way all the
// same, so that a response it has not read yet is not dropped.
class TlsClose : public std::enable_shared_from_this<TlsClose> {
 public:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

  explicit TlsClose(boost::shared_ptr<Stream> connection)
      : stream(std::move(connection)), timer(stream->get_executor()) {}

  void start() {
    // The alert follows the response at once: Nagle's rule would hold it back until
    // the client acknowledges the response, which a delayed acknowledgement puts off
    // by up to 40 ms on every connection.
    boost::system::error_code ignored;
    stream->next_layer().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    timer.expires_after(kTlsShutdownLimit);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (error) return;
      boost::system::error_code ignored;
      self->stream->next_layer().cancel(ignored);
    });
    stream->async_shutdown([self = shared_from_this()](const boost::system::error_code&) {
      self->timer.cancel();
      lingeringclose(std::move(self->stream->next_layer()));
    });
  }

 private:
  boost::shared_ptr<Stream> stream;
  boost::asio::steady_timer timer;
};

}  // namespace

void tlsclose(boost::shared_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> stream) {
  std::make_shared<TlsClose>(std::move(stream))->start();
}

void lingeringclose(boost::asio::ip::tcp::socket socket) {
  // Once the peer has acknowledged the whole response and nothing is left unread,
  // closing is already the graceful end: the response sits with the client and only
  // the FIN is still to go. Otherwise the lingering close reads on.
  boost::system::error_code error;
  if (sendqueueempty(socket.native_handle()) && socket.available(error) == 0 && !error) {
    socket.close(error);
    return;
  }
  std::make_shared<LingeringClose>(std::move(socket))->start();
}
