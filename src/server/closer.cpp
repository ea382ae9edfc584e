#include "closer.hpp"

#include <memory>

#include <boost/asio/steady_timer.hpp>

namespace {

constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr std::size_t kDiscardSize = 4096;

// Owned by its own pending read and timer wait; goes when both have completed. If the
// server's I/O context is destroyed first, it goes with the handlers the context drops.
class LingeringClose : public std::enable_shared_from_this<LingeringClose> {
 public:
  explicit LingeringClose(boost::asio::ip::tcp::socket connection)
      : socket(std::move(connection)), timer(socket.get_executor()) {}

  void start() {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::linger(false, 0), ignored);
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

}  // namespace

void lingeringclose(boost::asio::ip::tcp::socket socket) {
  std::make_shared<LingeringClose>(std::move(socket))->start();
}
