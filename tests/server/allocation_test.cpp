// Once the free list holds records, accepting a connection allocates nothing on the
// I/O thread: the record's socket, timer, buffers and operation memory are reused.
// A TLS connection adds only its fresh stream. A global operator new counts what the
// I/O thread allocates (OpenSSL's own allocations go through malloc and are not
// counted).
#include "server/WebScoket.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "serverfixture.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
thread_local bool iothread = false;

}  // namespace

// The replacement pairs malloc with free; GCC cannot see that new and delete match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (iothread && counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

using namespace testing_server;
using std::chrono::seconds;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

bool waitforopen(WebSocket* server, std::int64_t expected) {
  const auto end = std::chrono::steady_clock::now() + seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    const auto open = oniothread(server, [server]() -> std::int64_t {
      return server->openconnections(kLoopback);
    });
    if (open == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

TEST(Allocation, AcceptingIntoRecycledRecordsAllocatesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "Asio's I/O completion port backend allocates once per accepted connection "
                  "(40 for 40 here); the count holds for its reactor backend";
#endif
  RunningServer running;
  WebSocket* server = running.server();
  oniothread(server, [] { iothread = true; });
  constexpr int kConnections = 40;
  for (int round = 0; round < 3; ++round) {
    {
      std::vector<std::unique_ptr<Client>> clients;
      counting = true;
      for (int i = 0; i < kConnections; ++i) clients.push_back(std::make_unique<Client>(running.port));
      ASSERT_TRUE(waitforopen(server, kConnections));
      counting = false;
    }
    ASSERT_TRUE(waitforopen(server, 0));  // their end-of-stream lines allocate: not counted
    if (round == 0) {
      EXPECT_GT(allocations.load(), 0u) << "the first round makes the records: the count works";
    } else {
      EXPECT_EQ(allocations.load(), 0u) << "round " << round;
    }
    allocations = 0;
  }
}

TEST(Allocation, SequentialRequestsReportWhatEachCosts) {
  RunningServer running(register_({answerwith("{}")}));
  oniothread(running.server(), [] { iothread = true; });
  auto one = [&] {
    Client client(running.port);
    client.send(get("/a?b=c"));
    std::string response;
    ASSERT_TRUE(client.readall(response));
  };
  for (int i = 0; i < 20; ++i) one();
  constexpr int kRequests = 200;
  counting = true;
  for (int i = 0; i < kRequests; ++i) one();
  counting = false;
  // Per request: the copies of the request text, the map and the responder, and the
  // lingering close. Reported, not asserted.
  RecordProperty("allocations_per_request", std::to_string(allocations.load() / kRequests));
  std::cout << "allocations per request on the I/O thread: "
            << static_cast<double>(allocations.load()) / kRequests << '\n';
}

// A TLS stream takes one session only, so each TLS connection costs its fresh stream:
// the stream object and Asio's two record buffers. Accepting, the handshake and the
// timer allocate nothing more.
TEST(Allocation, ATlsConnectionCostsOnlyItsFreshStream) {
#ifdef _WIN32
  GTEST_SKIP() << "Asio's I/O completion port backend allocates once per accepted connection "
                  "(40 for 40 here); the count holds for its reactor backend";
#endif
  ASSERT_TRUE(makecertificate());
  RunningServer running;
  WebSocket* server = running.server();
  ASSERT_TRUE(server->tls());
  oniothread(server, [] { iothread = true; });
  constexpr int kConnections = 20;
  constexpr std::size_t kPerStream = 3;
  for (int round = 0; round < 3; ++round) {
    {
      std::vector<std::unique_ptr<TlsClient>> clients;
      counting = true;
      for (int i = 0; i < kConnections; ++i) {
        clients.push_back(std::make_unique<TlsClient>(running.port));
        ASSERT_TRUE(clients.back()->handshake());
      }
      ASSERT_TRUE(waitforopen(server, kConnections));
      counting = false;
    }
    ASSERT_TRUE(waitforopen(server, 0));
    std::cout << "round " << round << ": " << static_cast<double>(allocations.load()) / kConnections
              << " allocations per TLS connection on the I/O thread\n";
    if (round > 0) {
      EXPECT_EQ(allocations.load(), kConnections * kPerStream) << "round " << round;
    }
    allocations = 0;
  }
}

// A request whose framing cannot be trusted is closed from the text the record already
// holds: refusing it allocates nothing, and the next client is still served.
TEST(Allocation, RefusedFramingAllocatesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "Asio's I/O completion port backend allocates once per accepted connection";
#endif
  RunningServer running(register_({answerwith("{}")}));
  WebSocket* server = running.server();
  oniothread(server, [] { iothread = true; });
  const std::vector<std::string> refused = {
      "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST / HTTP/1.1\r\nContent-Type: multipart/form-data\r\nContent-Length: 3\r\n\r\n",
  };
  auto sendall = [&] {
    for (const std::string& request : refused) {
      Client client(running.port);
      client.send(request);
      std::string response;
      ASSERT_TRUE(client.readall(response));
      ASSERT_EQ(response, "");
    }
  };
  sendall();
  {
    // A request may arrive before its connection is accepted or after: warm the
    // second way too, whose waiting socket takes reactor state that Asio then keeps.
    Client client(running.port);
    ASSERT_TRUE(waitforopen(server, 1));
    client.send(refused.front());
    std::string response;
    ASSERT_TRUE(client.readall(response));
  }
  ASSERT_TRUE(waitforopen(server, 0));
  allocations = 0;
  counting = true;
  sendall();
  ASSERT_TRUE(waitforopen(server, 0));
  counting = false;
  EXPECT_EQ(allocations.load(), 0u);
  EXPECT_EQ(oniothread(server, [server] { return server->recordpool().idle(); }), 1u);
  Client next(running.port);
  next.send(get("/"));
  std::string response;
  ASSERT_TRUE(next.readall(response));
  EXPECT_EQ(bodyof(response), "{}");
}
