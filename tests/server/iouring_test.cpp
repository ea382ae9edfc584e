// Asio's io_uring backend, as this tree builds it: the completion of a cancellation
// reaches no operation but the one it was sent for (cmake/clearedsqe.hpp). Built with
// TORVANE_IO_URING only.
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

using boost::asio::ip::tcp;

namespace {

// Asio's ring: 16,384 submission slots, used in turn.
constexpr int kRingSlots = 16384;

struct Pair {
  tcp::socket served;
  tcp::socket client;
};

Pair connected(boost::asio::io_context& io, tcp::acceptor& listener) {
  Pair pair{tcp::socket(io), tcp::socket(io)};
  pair.client.connect(listener.local_endpoint());
  listener.accept(pair.served);
  return pair;
}

struct ReadResult {
  boost::system::error_code error;
  std::size_t transferred = 0;
};

}  // namespace

// Closing a socket with a read pending sends the kernel a cancellation of that read.
// Asio used to send it from a ring slot with the user data the slot last held, here a
// wait on another socket, whose pending read the cancellation's completion then ended
// (with end of file) although nothing had happened to it. As for a slow client whose
// request timer fires just after its byte, `b`'s byte arrives before its close.
TEST(IoUring, ClosingASocketWithAReadPendingLeavesAnotherSocketsReadAlone) {
  boost::asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  Pair a = connected(io, listener);
  Pair b = connected(io, listener);

  // Every slot of the ring last held a wait on `a`: a byte waits there, so each wait
  // completes at once and the next takes the next slot.
  boost::asio::write(a.client, boost::asio::buffer("x", 1));
  int waits = 0;
  std::function<void(const boost::system::error_code&)> waitagain = [&](const boost::system::error_code& error) {
    if (!error && ++waits < kRingSlots + 16) a.served.async_wait(tcp::socket::wait_read, waitagain);
  };
  a.served.async_wait(tcp::socket::wait_read, waitagain);
  io.run();
  io.restart();
  ASSERT_EQ(waits, kRingSlots + 16);
  char byte = 0;
  a.served.read_some(boost::asio::buffer(&byte, 1));

  char buffer[16];
  std::optional<ReadResult> ofa, ofb;
  a.served.async_read_some(boost::asio::buffer(buffer), [&](const boost::system::error_code& error, std::size_t n) {
    ofa = ReadResult{error, n};
  });
  b.served.async_read_some(boost::asio::buffer(buffer), [&](const boost::system::error_code& error, std::size_t n) {
    ofb = ReadResult{error, n};
  });
  io.poll();  // the reads go to the kernel
  // b's read completes in the kernel (while this thread sleeps), before its close.
  boost::asio::write(b.client, boost::asio::buffer("y", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  b.served.close();
  io.run_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(ofb.has_value());
  EXPECT_FALSE(ofa.has_value()) << "a's read completed: " << ofa->error.message();

  boost::asio::write(a.client, boost::asio::buffer("z", 1));
  io.restart();
  io.run_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(ofa.has_value());
  EXPECT_FALSE(ofa->error) << ofa->error.message();
  EXPECT_EQ(ofa->transferred, 1u);
}
