// Faults over loopback: slow clients, clients that reset, clients that never read.
// After each, the server must have every record back and serve the next client.
#include <algorithm>
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "rawclient.hpp"
#include "soakfixture.hpp"

using namespace soak;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr std::size_t kLargestBody = 299631;  // the largest body the writer still sends
// A client whose receive window stays small, over segments of a real network's size:
// the server's send buffer then takes only part of the largest response. (With
// loopback's 64 KiB segments, or a default receive buffer, the kernel takes all of it
// and the write completes whether the client reads or not.)
constexpr int kSmallWindow = 4096;
constexpr int kRealSegment = 1460;

std::function<void(void*)> withhandler(torvane::RequestHandler handler) {
  return [handler](void* web) mutable { torvane::addmsg(web, handler); };
}

// "/big" gets the largest body at once, "/later" gets it from a host thread after a
// short delay, anything else gets "{}" at once.
torvane::RequestHandler bighandler(LaterAnswers* later) {
  return [later](torvane::Responder respond, ParamMap params) {
    const std::string& path = params["path_key"];
    if (path == "/later") {
      later->push(std::move(respond), std::string(kLargestBody, 'l'));
      return true;
    }
    std::string body = path == "/big" ? std::string(kLargestBody, 'b') : std::string("{}");
    respond(body);
    return true;
  };
}

// A normal request from `from`; returns the response and how long it took.
std::string normalrequest(unsigned short port, const char* from, double* took) {
  const auto start = clock_type::now();
  Client client(port, from);
  client.send(get("/"));
  std::string response;
  client.readall(response, seconds(10));
  if (took != nullptr) *took = secondssince(start);
  return response;
}

}  // namespace

// 2,000 connections, 50 from each of 40 addresses, each sending one byte a second and
// never a whole request: the request timer closes every one about 10 seconds after its
// accept, and a client from another address is answered meanwhile.
TEST(SlowClients, AreClosedTenSecondsAfterAcceptWhileOthersAreServed) {
  raisedescriptorlimit();
  ASSERT_GE(descriptorlimit(), 4200u) << "needs descriptors for both ends of 2,000 connections";
  LaterAnswers later(milliseconds(0));
  RunningServer running(withhandler(bighandler(&later)));

#ifdef _WIN32
  // Wine accepts a couple of hundred connections a second: 2,000 would be accepted over
  // ten seconds, and the last ones closed far more than ten seconds after they connected.
  constexpr int kAddresses = 4;
#else
  constexpr int kAddresses = 40;
#endif
  constexpr int kPerAddress = 50;
  struct Slow {
    int fd;
    clock_type::time_point connected;
    double closedafter;
  };
  std::vector<Slow> slow;
  for (int address = 0; address < kAddresses; ++address) {
    for (int i = 0; i < kPerAddress; ++i) {
      const int fd = connectfrom(running.port, loopback(10 + address));
      setnonblocking(fd);
      slow.push_back(Slow{fd, clock_type::now(), -1});
    }
  }

  // The request never completes within the bytes sent: no header end.
  const std::string text = "GET /slow HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Slow: ";
  double normaltook = -1;
  std::string normal;
  std::thread normalclient;
  const auto start = clock_type::now();
  std::size_t open = slow.size();
  std::vector<pollfd> polled(slow.size());
  for (int second = 0; open > 0 && second < 30; ++second) {
    for (auto& client : slow) {
      if (client.closedafter < 0) {
        const char byte = text[static_cast<std::size_t>(second) % text.size()];
        ::send(client.fd, &byte, 1, MSG_NOSIGNAL);
      }
    }
    if (second == 5) {
      normalclient = std::thread([&] { normal = normalrequest(running.port, "127.0.0.200", &normaltook); });
    }
    const auto tick = start + seconds(second + 1);
    while (open > 0 && clock_type::now() < tick) {
      for (std::size_t i = 0; i < slow.size(); ++i) polled[i] = pollfd{slow[i].closedafter < 0 ? slow[i].fd : -1, POLLIN, 0};
      const auto wait = std::chrono::duration_cast<milliseconds>(tick - clock_type::now()).count();
      if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(wait, 0))) <= 0) continue;
      for (std::size_t i = 0; i < slow.size(); ++i) {
        // A closed client is out of the poll; Windows may still flag its entry.
        if (polled[i].revents == 0 || slow[i].closedafter >= 0) continue;
        char buffer[256];
        const auto got = ::recv(slow[i].fd, buffer, sizeof buffer, 0);
        if (got > 0) continue;  // nothing is expected, but a byte is no close
        slow[i].closedafter = secondssince(slow[i].connected);
        --open;
      }
    }
  }
  normalclient.join();

  double first = 1e9;
  double last = 0;
  for (const auto& client : slow) {
    if (client.closedafter >= 0) {
      first = std::min(first, client.closedafter);
      last = std::max(last, client.closedafter);
    }
    closesocketfd(client.fd);
  }
  figure("slow clients: %zu of %zu closed, %.2f s to %.2f s after connect; normal client answered in %.3f s",
         slow.size() - open, slow.size(), first, last, normaltook);
  EXPECT_EQ(open, 0u);
  EXPECT_GE(first, 9.5);
  EXPECT_LE(last, 15.0);
  EXPECT_EQ(bodyof(normal), "{}");

  const auto left = waitsettled(running.server(), seconds(10));
  EXPECT_TRUE(left.settled()) << describe(left);
  later.stop();
}

// Thousands of clients that reset: in the middle of their request, in the middle of a
// large response, and before a response a host thread sends later. Nothing is kept.
TEST(Resets, MidRequestAndMidResponseLeaveEveryRecordBack) {
  raisedescriptorlimit();
  LaterAnswers later(milliseconds(20));
  RunningServer running(withhandler(bighandler(&later)));

  const long total = envnumber("TORVANE_SOAK_RESETS", 3000);
  constexpr int kThreads = 8;
  std::atomic<long> next{0};
  std::atomic<long> kinds[3] = {{0}, {0}, {0}};
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  const auto start = clock_type::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string from = loopback(100 + t);
      for (long n = next++; n < total; n = next++) {
        const int kind = static_cast<int>(n % 3);
        int fd = -1;
        try {
          fd = connectfrom(running.port, from, kind == 1 ? 4096 : 0);
        } catch (const std::exception&) {
          ++failures;
          continue;
        }
        if (kind == 0) {
          sendall(fd,
                  "POST /form HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: 100\r\n\r\nname=half");
        } else if (kind == 1) {
          sendall(fd, get("/big"));
          // Some of the response, then the reset.
          pollfd p{fd, POLLIN, 0};
          char buffer[1024];
          if (::poll(&p, 1, 5000) > 0) ::recv(fd, buffer, sizeof buffer, 0);
        } else {
          sendall(fd, get("/later"));
        }
        resetclose(fd);
        ++kinds[kind];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double took = secondssince(start);

  const auto left = waitsettled(running.server(), seconds(15));
  figure("resets: %ld mid-request, %ld mid-response, %ld before a later response in %.1f s; %s",
         kinds[0].load(), kinds[1].load(), kinds[2].load(), took, describe(left).c_str());
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(left.settled()) << describe(left);

  double normaltook = 0;
  EXPECT_EQ(bodyof(normalrequest(running.port, "127.0.0.200", &normaltook)), "{}");
  later.stop();
}

// 49 clients from each of 20 addresses ask for the largest body, then neither read nor
// close. A write that makes no progress for ten seconds ends, and the connection is
// closed as after any failed write: every record comes back while the clients still
// hold their sockets, and the server serves others throughout.
TEST(NeverReading, ClientsLoseTheirStalledWriteAfterTenSeconds) {
#ifdef _WIN32
  GTEST_SKIP() << "needs small TCP segments (TCP_MAXSEG) on the clients, which Windows Sockets cannot set: "
                  "without them the whole response fits in the socket buffers and no write stalls";
#endif
  raisedescriptorlimit();
  LaterAnswers later(milliseconds(0));
  RunningServer running(withhandler(bighandler(&later)));

  constexpr int kAddresses = 20;
  constexpr int kPerAddress = 49;
  std::vector<int> stuck;
  for (int address = 0; address < kAddresses; ++address) {
    for (int i = 0; i < kPerAddress; ++i) {
      const int fd = connectfrom(running.port, loopback(120 + address), kSmallWindow, kRealSegment);
      sendall(fd, get("/big"));
      stuck.push_back(fd);
    }
  }
  const auto sent = clock_type::now();

  // While they hold on, another client is served.
  std::this_thread::sleep_for(seconds(1));
  const auto during = holdings(running.server());
  double normaltook = 0;
  EXPECT_EQ(bodyof(normalrequest(running.port, "127.0.0.200", &normaltook)), "{}");

  const auto left = waitsettled(running.server(), seconds(40));
  const double held = secondssince(sent);
  figure("never-reading clients: %zu; 1 s after sending %zu addresses counted, %zu of %zu records out of "
         "the free list; all back after %.1f s (%s); normal client answered in %.3f s",
         stuck.size(), during.addresses, during.live - during.free, during.live, held, describe(left).c_str(),
         normaltook);
  EXPECT_TRUE(left.settled()) << describe(left);
  EXPECT_GE(held, 9.5);

  // The server ended each connection with a reset; nothing of the response is owed.
  std::size_t ended = 0;
  for (const int fd : stuck) {
    pollfd p{fd, POLLIN, 0};
    char buffer[65536];
    while (::poll(&p, 1, 0) > 0) {
      const auto got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ++ended;
        break;
      }
    }
    closesocketfd(fd);
  }
  EXPECT_EQ(ended, stuck.size());
  later.stop();
}

// The watch counts time without progress, not the length of the write: a client that
// takes a third of the body every six seconds gets all of it, though the write takes
// longer than ten seconds.
TEST(NeverReading, AClientThatReadsInBurstsGetsTheWholeBody) {
  LaterAnswers later(milliseconds(0));
  RunningServer running(withhandler(bighandler(&later)));
  const int fd = connectfrom(running.port, "127.0.0.1", kSmallWindow, kRealSegment);
  sendall(fd, get("/big"));
  const auto start = clock_type::now();
  std::string response;
  char buffer[65536];
  bool closed = false;
  for (int burst = 1; !closed; ++burst) {
    if (burst <= 3) std::this_thread::sleep_for(seconds(6));
    const std::size_t until = burst < 3 ? response.size() + kLargestBody / 3 : SIZE_MAX;
    while (response.size() < until) {
      pollfd p{fd, POLLIN, 0};
      const auto got = ::poll(&p, 1, 10000) > 0 ? ::recv(fd, buffer, sizeof buffer, 0) : 0;
      if (got <= 0) {
        closed = true;
        break;
      }
      response.append(buffer, static_cast<std::size_t>(got));
    }
  }
  closesocketfd(fd);
  const double took = secondssince(start);
  figure("bursty reader: %zu bytes in %.1f s", response.size(), took);
  EXPECT_GT(took, 12.0);
  const std::string body = bodyof(response);
  EXPECT_EQ(body.size(), kLargestBody);
  EXPECT_EQ(body.find_first_not_of('b'), std::string::npos);
  later.stop();
}
