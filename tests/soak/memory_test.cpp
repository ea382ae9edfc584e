// Memory comes back after a burst: thousands of connections each holding most of a
// request's 30,000 bytes, then all gone. The free list keeps a few hundred records for
// the steady state; the rest, and every buffer that grew, must leave the process's
// resident memory.
#include <vector>

#include <gtest/gtest.h>

#include "rawclient.hpp"
#include "soakfixture.hpp"

using namespace soak;
using std::chrono::seconds;

namespace {

constexpr int kConnections = 2000;
constexpr int kPerAddress = 50;
constexpr int kFirstAddress = 10;  // 127.0.0.10 on
constexpr std::size_t kHeld = 29000;  // bytes of each unfinished request
constexpr long kAllowedKiB = 20 * 1024;

// Bytes the server holds in the receive buffers of its records.
std::size_t received(WebSocket* server) {
  return oniothread(server, [server] {
    std::size_t total = 0;
    for (const auto& record : server->recordpool().alive()) total += record->recvbuf.size();
    return total;
  });
}

}  // namespace

TEST(Memory, ComesBackAfterABurstOfLargeUnfinishedRequests) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep freed memory in quarantine and shadow it";
#endif
  raisedescriptorlimit();
  RunningServer running(register_({answerwith("{}")}));
  WebSocket* server = running.server();
  {
    Client warm(running.port);
    warm.send(get("/"));
    std::string response;
    ASSERT_TRUE(warm.readall(response));
  }
  ASSERT_TRUE(waitsettled(server, seconds(5)).settled());
  const long before = residentkib();

  // A header that never ends: every byte is kept, and the request is never complete.
  const std::string unfinished = "POST /upload HTTP/1.0\r\nX-Pad: " + std::string(kHeld - 30, 'p');
  ASSERT_EQ(unfinished.size(), kHeld);
  std::vector<int> clients;
  clients.reserve(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(connectfrom(running.port, loopback(kFirstAddress + i / kPerAddress)));
    ASSERT_TRUE(sendall(clients.back(), unfinished)) << i;
  }
  const auto start = clock_type::now();
  while (received(server) < kConnections * kHeld && secondssince(start) < 8) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(received(server), kConnections * kHeld) << "the server did not get every byte";
  const long burst = residentkib();

  for (const int fd : clients) ::close(fd);
  const Holdings after = waitsettled(server, seconds(10));
  EXPECT_TRUE(after.settled()) << describe(after);
  EXPECT_LE(after.free, WebSocket::kFreeListLimit);
  // The memory goes back a moment after the records are gone.
  const auto closed = clock_type::now();
  long now = residentkib();
  while (now > before + kAllowedKiB && secondssince(closed) < 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = residentkib();
  }
  figure("resident memory: %ld KiB before the burst, %ld KiB with %d connections holding %zu bytes each, "
         "%ld KiB %.1f s after they closed; %zu records idle",
         before, burst, kConnections, kHeld, now, secondssince(closed), after.free);
  EXPECT_LE(now, before + kAllowedKiB);

  // The server still serves.
  Client next(running.port, "127.0.0.2");
  next.send(get("/"));
  std::string response;
  ASSERT_TRUE(next.readall(response));
  EXPECT_EQ(bodyof(response), "{}");
}
