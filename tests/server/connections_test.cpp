// Accepting: the per-address limit, socket options, closing, the request timer.
#include "server/WebScoket.hpp"

#include <gtest/gtest.h>

#include "server/logtexts.hpp"
#include "serverfixture.hpp"

using namespace testing_server;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr std::uint32_t kLoopback1 = 0x7F000001;
constexpr std::uint32_t kLoopback2 = 0x7F000002;

std::int64_t countfor(WebSocket* server, std::uint32_t address) {
  return oniothread(server, [server, address]() -> std::int64_t {
    return server->openconnections(address);
  });
}

// Waits until the server counts `expected` open connections from `address`.
bool waitforcount(WebSocket* server, std::uint32_t address, std::int64_t expected) {
  const auto end = std::chrono::steady_clock::now() + seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (countfor(server, address) == expected) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

// The record that serves the one open connection.
boost::shared_ptr<tag_scoketbuf> servedrecord(WebSocket* server) {
  return oniothread(server, [server] {
    for (auto& record : server->recordpool().alive()) {
      if (record->socket && record->socket->is_open() && record->ip != 0) return record;
    }
    return boost::shared_ptr<tag_scoketbuf>();
  });
}

// True once response bytes wait unread at the client.
bool bytesarrive(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 5000) == 1 && bytesunread(fd) > 0;
}

}  // namespace

TEST(PerAddressLimit, FiftyAreServedTheFiftyFirstIsClosedAndOthersGoOn) {
  RunningServer running;
  WebSocket* server = running.server();
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 50; ++i) open.push_back(std::make_unique<Client>(running.port));
  ASSERT_TRUE(waitforcount(server, kLoopback1, 50));

  Client refused(running.port);
  std::string got;
  EXPECT_TRUE(refused.readall(got, seconds(5)));
  EXPECT_EQ(got, "");
  EXPECT_EQ(countfor(server, kLoopback1), 50);

  Client other(running.port, "127.0.0.2");
  ASSERT_TRUE(waitforcount(server, kLoopback2, 1));
  EXPECT_FALSE(other.closedwithin(milliseconds(200)));

  open.front()->close();
  open.erase(open.begin());
  ASSERT_TRUE(waitforcount(server, kLoopback1, 49));
  Client next(running.port);
  ASSERT_TRUE(waitforcount(server, kLoopback1, 50));
  EXPECT_FALSE(next.closedwithin(milliseconds(200)));

  open.clear();
  next.close();
  other.close();
  const auto end = std::chrono::steady_clock::now() + seconds(5);
  while (oniothread(server, [server] { return server->openaddresses(); }) != 0 &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_TRUE(oniothread(server, [server] { return server->openaddresses() == 0; }));
  running.stop();
  const std::string msglog = readlog("webscoket");
  EXPECT_EQ(msglog.find(logtext::kCloseIp), std::string::npos) << "the refused one logs nothing";
}

// A connection keeps its descriptor past its response while the closer waits for the
// client, and clients that never read (plain) or never answer the closure alert (TLS)
// keep every close waiting. One address still never holds more than 50 of the
// server's descriptors: with no room left its oldest close ends at once, and its new
// connection is served rather than refused. Another address is served meanwhile.
TEST(PerAddressLimit, CountsClosesUnderWayAndEndsTheOldestForANewConnection) {
#ifdef _WIN32
  GTEST_SKIP() << "counts the server's sockets through /proc/self/fd";
#endif
  constexpr int kClients = 150;
  constexpr std::uint32_t kHostile = 0x7F000005;
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    if (tls) {
      ASSERT_TRUE(makecertificate());
    }
    // Plain: more than the client's small window takes and less than the server's send
    // buffer holds, so the write completes with bytes still unacknowledged.
    const std::string body(tls ? 2 : 12000, 'x');
    const std::string expected = headerblock(body.size()) + body;
    RunningServer running(register_({answerwith(body)}));
    WebSocket* server = running.server();
    std::vector<std::unique_ptr<Client>> plain;
    std::vector<std::unique_ptr<TlsClient>> secure;
    int answered = 0;
    std::size_t most = 0;
    std::int64_t mostclosing = 0;
    for (int i = 0; i < kClients; ++i) {
      if (tls) {
        secure.push_back(std::make_unique<TlsClient>(running.port, false, 0, "127.0.0.5"));
        ASSERT_TRUE(secure.back()->handshake()) << i;
        ASSERT_TRUE(secure.back()->send(get("/")));
        std::string response;
        // Ends at the server's closure alert; the client sends none back.
        if (secure.back()->readall(response) && response == expected) ++answered;
      } else {
        plain.push_back(std::make_unique<Client>(running.port, "127.0.0.5", 2048));
        plain.back()->send(get("/"));
        if (bytesarrive(plain.back()->fd)) ++answered;
      }
      most = std::max(most, serverdescriptors(running.port, "127.0.0.5"));
      mostclosing =
          std::max(mostclosing, oniothread(server, [server] { return server->closesunderway(kHostile); }));
    }
    EXPECT_EQ(answered, kClients);
    EXPECT_LE(most, 50u);
    EXPECT_GT(mostclosing, 0) << "the closes did not wait for the clients";

    std::string response;
    if (tls) {
      TlsClient other(running.port, false, 0, "127.0.0.6");
      ASSERT_TRUE(other.handshake() && other.send(get("/")) && other.readall(response));
    } else {
      Client other(running.port, "127.0.0.6");
      other.send(get("/"));
      ASSERT_TRUE(other.readall(response));
    }
    EXPECT_EQ(response, expected);
    // Shutdown with the closes still under way.
  }
}

TEST(SocketOptions, KeepAliveTimingOnTheAcceptedSocket) {
  RunningServer running;
  Client client(running.port);
  ASSERT_TRUE(waitforcount(running.server(), kLoopback1, 1));
  auto record = servedrecord(running.server());
  ASSERT_TRUE(record);
  // The socket object belongs to the I/O thread, which closes it when the client goes.
  const int fd = oniothread(running.server(), [record] { return int(record->socket->native_handle()); });
  struct Option {
    int level;
    int name;
    int value;
  };
#ifdef _WIN32
  // The Windows Sockets numbers: TCP_KEEPALIVE (idle time) 3, TCP_KEEPINTVL 17, TCP_KEEPCNT 16.
  const Option options[] = {{0xFFFF, 8, 1}, {6, 3, 3}, {6, 17, 1}, {6, 16, 3}};
#else
  const Option options[] = {{SOL_SOCKET, SO_KEEPALIVE, 1}, {IPPROTO_TCP, TCP_KEEPIDLE, 3},
                            {IPPROTO_TCP, TCP_KEEPINTVL, 1}, {IPPROTO_TCP, TCP_KEEPCNT, 3}};
#endif
  std::string unreadable;
  for (const Option option : options) {
    int value = 0;  // Wine reads SO_KEEPALIVE back into one byte of it
    socklen_t size = sizeof value;
#ifdef _WIN32
    if (option.level == 6 && ::getsockopt(fd, option.level, option.name, &value, &size) != 0 &&
        WSAGetLastError() == WSAENOPROTOOPT) {
      unreadable += " " + std::to_string(option.name);
      continue;
    }
#endif
    ASSERT_EQ(::getsockopt(fd, option.level, option.name, &value, &size), 0);
    EXPECT_EQ(value, option.value) << option.name;
  }
  if (!unreadable.empty()) GTEST_SKIP() << "this system cannot read back the TCP options" << unreadable;
}

// A connection ended without a response is reset (zero linger); a written response
// ends with a FIN only, as does a connection refused at the per-address limit.
TEST(Closing, EndsWithoutAResponseAreAbortiveAndAResponseEndsGracefully) {
#ifdef _WIN32
  GTEST_SKIP() << "tells a reset from a FIN by the client's TCP state (TCP_INFO), which Windows Sockets do not show";
#else
  {
    RunningServer running;  // no handler: the request is closed unanswered
    Client client(running.port);
    client.send(get("/"));
    EXPECT_TRUE(endedwithreset(client));
  }
  {
    RunningServer running(register_({answerwith("{}")}));
    Client client(running.port);
    client.send(get("/"));
    EXPECT_FALSE(endedwithreset(client));
  }
  {
    RunningServer running;
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 50; ++i) open.push_back(std::make_unique<Client>(running.port));
    ASSERT_TRUE(waitforcount(running.server(), kLoopback1, 50));
    Client refused(running.port);
    EXPECT_FALSE(endedwithreset(refused));
  }
#endif
}

TEST(Closing, AnAddressWithoutAnEntryIsLoggedAndTheRecordStillRecycled) {
  RunningServer running;
  WebSocket* server = running.server();
  oniothread(server, [server] {
    auto record = server->getsocketbuf();
    record->ip = kLoopback1;
    const auto before = server->recordpool().idle();
    server->httpsocketinsert(record);
    EXPECT_EQ(server->recordpool().idle(), before + 1);
    EXPECT_TRUE(server->openaddresses() == 0);
    server->httpsocketinsert(nullptr);
    return 0;
  });
  running.stop();
  const std::string line = std::string("\t") + logtext::kCloseIp + "2130706433" +
                           "\xC3\xBB\xD3\xD0\xD5\xD2\xB5\xBD" + "\n";
  EXPECT_EQ(countof(readlog("webscoket"), line), 1u) << readlog("webscoket");
}

TEST(Closing, ThreeConnectionsFromOneAddressCountDownAndTheEntryGoes) {
  RunningServer running;
  WebSocket* server = running.server();
  auto a = std::make_unique<Client>(running.port);
  auto b = std::make_unique<Client>(running.port);
  auto c = std::make_unique<Client>(running.port);
  ASSERT_TRUE(waitforcount(server, kLoopback1, 3));
  a.reset();
  ASSERT_TRUE(waitforcount(server, kLoopback1, 2));
  b.reset();
  ASSERT_TRUE(waitforcount(server, kLoopback1, 1));
  c.reset();
  ASSERT_TRUE(waitforcount(server, kLoopback1, 0));
  EXPECT_TRUE(oniothread(server, [server] { return server->openaddresses() == 0; }));
  Client again(running.port);
  ASSERT_TRUE(waitforcount(server, kLoopback1, 1));
}

// The count is 0 before the accept as well as after the close, so the test waits for
// the line itself.
TEST(Closing, APeerThatClosesAtOnceEndsWithTheEndOfStreamLine) {
  RunningServer running;
  {
    Client client(running.port);
  }
  const std::string line = "\tend transferredbytes=0 errorcode=" + std::to_string(boost::asio::error::eof) + "\n";
  const auto end = std::chrono::steady_clock::now() + seconds(5);
  while (countof(readlog("httpdir"), line) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(waitforcount(running.server(), kLoopback1, 0));
  running.stop();
  EXPECT_EQ(countof(readlog("httpdir"), line), 1u) << readlog("httpdir");
}

TEST(Closing, AReadPendingWhenItsConnectionIsClosedIsStale) {
  RunningServer running;
  WebSocket* server = running.server();
  Client client(running.port);
  ASSERT_TRUE(waitforcount(server, kLoopback1, 1));
  auto record = servedrecord(server);
  ASSERT_TRUE(record);
  oniothread(server, [server, record] {
    server->httpsocketinsert(record);
    return 0;
  });
  EXPECT_TRUE(client.closedwithin(seconds(5)));
  // The aborted read finds the generation moved on: no line, no second close.
  Client next(running.port);
  ASSERT_TRUE(waitforcount(server, kLoopback1, 1));
  EXPECT_FALSE(next.closedwithin(milliseconds(200)));
  running.stop();
  EXPECT_EQ(readlog("httpdir").find("end transferredbytes"), std::string::npos) << readlog("httpdir");
  EXPECT_EQ(readlog("webscoket").find(logtext::kCloseIp), std::string::npos);
}

TEST(Accepting, AnAcceptErrorIsLoggedAndAcceptingGoesOn) {
  RunningServer running;
  WebSocket* server = running.server();
  oniothread(server, [server] {
    server->acceptfailed(boost::asio::error::connection_aborted);
    return 0;
  });
  Client client(running.port);
  ASSERT_TRUE(waitforcount(server, kLoopback1, 1));
  running.stop();
  const std::string line = std::string("\t") + logtext::kAcceptError +
                           std::to_string(boost::asio::error::connection_aborted) + "\n";
  EXPECT_EQ(countof(readlog("webscoket"), line), 1u) << readlog("webscoket");
  EXPECT_EQ(std::string(logtext::kAcceptError),
            "httpaccept\xCF\xFB\xCF\xA2\xBC\xE0\xCC\xFD\xB3\xF6\xCF\xD6\xCE\xCA\xCC\xE2:error.value=");
}

// The request timer: ten seconds from the accept, whatever arrives meanwhile.
TEST(RequestTimer, ASilentConnectionIsClosedTenSecondsAfterItsAccept) {
  RunningServer running;
  const auto start = std::chrono::steady_clock::now();
  Client client(running.port);
  std::string got;
  ASSERT_TRUE(client.readall(got, seconds(13)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(9900));
  EXPECT_LE(waited, milliseconds(11500));
  EXPECT_EQ(got, "");
  EXPECT_TRUE(waitforcount(running.server(), kLoopback1, 0));
}

TEST(RequestTimer, DataInBetweenDoesNotExtendIt) {
  RunningServer running;
  const auto start = std::chrono::steady_clock::now();
  Client client(running.port);
  client.send("GET / HTTP/1.0\r\n");
  EXPECT_FALSE(client.closedwithin(seconds(5)));
  client.send("Host: x\r\n");
  std::string got;
  ASSERT_TRUE(client.readall(got, seconds(8)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(9900));
  EXPECT_LE(waited, milliseconds(11500));
  EXPECT_EQ(got, "");
}

TEST(RequestTimer, AnOldWaitDoesNothingToTheRecordsNextConnection) {
  RunningServer running;
  WebSocket* server = running.server();
  auto first = std::make_unique<Client>(running.port);
  ASSERT_TRUE(waitforcount(server, kLoopback1, 1));
  auto record = servedrecord(server);
  std::this_thread::sleep_for(seconds(2));
  first.reset();
  ASSERT_TRUE(waitforcount(server, kLoopback1, 0));
  // Take every spare record out of the way so the next connections reach `record`:
  // the pending accept holds one record, the free list the closed one.
  Client filler(running.port);
  ASSERT_TRUE(waitforcount(server, kLoopback1, 1));
  std::this_thread::sleep_for(seconds(3));
  const auto start = std::chrono::steady_clock::now();
  Client second(running.port);
  ASSERT_TRUE(waitforcount(server, kLoopback1, 2));
  EXPECT_TRUE(oniothread(server, [record] { return record->socket->is_open(); }))
      << "the second connection is served by the first one's record";
  // The first wait would have fired 10 s after the first accept, 5 s from here.
  EXPECT_FALSE(second.closedwithin(seconds(8)));
  std::string got;
  EXPECT_TRUE(second.readall(got, seconds(4)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(9900));
}
