// The same behaviour whether a request is already whole when its connection is
// accepted (served straight from the accept on POSIX) or arrives after the accept
// (served through Asio's reactor): every case runs both ways.
#include "server/WebScoket.hpp"

#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "serverfixture.hpp"

using namespace testing_server;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

enum class Arrival { waitingatitsaccept, afteritsaccept };

// Keeps the I/O thread busy for as long as it is in scope, so that a connection made
// meanwhile waits in the listener's queue with whatever its client sent.
class HeldIoThread {
 public:
  explicit HeldIoThread(WebSocket* server) {
    std::promise<void> entered;
    auto inside = entered.get_future();
    boost::asio::post(server->iocontext(), [&entered, until = released] {
      entered.set_value();
      until.wait();
    });
    inside.wait();
  }
  ~HeldIoThread() { release.set_value(); }
  HeldIoThread(const HeldIoThread&) = delete;
  HeldIoThread& operator=(const HeldIoThread&) = delete;

 private:
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

bool waitforopen(WebSocket* server, std::int64_t expected) {
  const auto end = std::chrono::steady_clock::now() + seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (oniothread(server, [server] { return server->openconnections(kLoopback); }) == expected) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

#ifdef _WIN32
constexpr std::size_t kHeldByAccept = 1;  // the record the pending accept targets
#else
constexpr std::size_t kHeldByAccept = 0;
#endif

// Every record back in the free list and no connection counted, within five seconds.
bool settles(WebSocket* server) {
  const auto end = std::chrono::steady_clock::now() + seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (oniothread(server, [server] {
          auto& records = server->recordpool();
          return server->openaddresses() == 0 && records.alive().size() == records.idle() + kHeldByAccept;
        })) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

class Arrivals : public ::testing::TestWithParam<Arrival> {
 protected:
  // A client that has sent `request` the way of the case.
  std::unique_ptr<Client> sendrequest(RunningServer& running, const std::string& request, int rcvbuf = 0) {
    std::unique_ptr<Client> client;
    if (GetParam() == Arrival::waitingatitsaccept) {
      HeldIoThread held(running.server());
      client = std::make_unique<Client>(running.port, nullptr, rcvbuf);
      client->send(request);
    } else {
      client = std::make_unique<Client>(running.port, nullptr, rcvbuf);
      EXPECT_TRUE(waitforopen(running.server(), 1));
      client->send(request);
    }
    return client;
  }
};

}  // namespace

TEST_P(Arrivals, AnAnswerFromTheHandlerIsTheExactResponseAndEverythingIsGivenBack) {
  RunningServer running(register_({answerwith("{\"a\":1}")}));
  for (int i = 0; i < 3; ++i) {
    auto client = sendrequest(running, get("/"));
    std::string response;
    ASSERT_TRUE(client->readall(response));
    EXPECT_FALSE(client->reset);
    EXPECT_EQ(response, headerblock(7) + "{\"a\":1}");
  }
  EXPECT_TRUE(settles(running.server()));
}

TEST_P(Arrivals, AnAnswerFromAnotherThreadAfterTheHandlerReturnedArrivesWhole) {
  std::vector<std::thread> answering;
  RunningServer running(register_({[&answering](torvane::Responder respond, ParamMap) {
    answering.emplace_back([respond] {
      std::this_thread::sleep_for(milliseconds(50));
      std::string body = "{\"late\":true}";
      respond(body);
    });
    return true;
  }}));
  auto client = sendrequest(running, get("/"));
  std::string response;
  ASSERT_TRUE(client->readall(response));
  EXPECT_EQ(response, headerblock(13) + "{\"late\":true}");
  for (auto& thread : answering) thread.join();
  EXPECT_TRUE(settles(running.server()));
}

// Declined after answering: the answer is dropped and the connection reset.
TEST_P(Arrivals, AHandlerThatAnswersAndDeclinesSendsNothing) {
  RunningServer running(register_({[](torvane::Responder respond, ParamMap) {
    std::string body = "{}";
    respond(body);
    return false;
  }}));
  auto client = sendrequest(running, get("/"));
  std::string response;
  ASSERT_TRUE(client->readall(response));
  EXPECT_EQ(response, "");
#ifndef _WIN32
  EXPECT_TRUE(endedwithreset(*client));
#endif
  EXPECT_TRUE(settles(running.server()));
}

// More than the socket's send buffer takes at once, to a client that reads late.
TEST_P(Arrivals, TheLargestBodyReachesASlowReaderWhole) {
  RunningServer running(register_({answerwith(std::string(299631, 'y'))}));
  auto client = sendrequest(running, get("/"), 4096);
  std::this_thread::sleep_for(milliseconds(300));
  std::string response;
  ASSERT_TRUE(client->readall(response));
  EXPECT_FALSE(client->reset);
  EXPECT_EQ(response, headerblock(299631) + std::string(299631, 'y'));
  EXPECT_TRUE(settles(running.server()));
}

// Bytes beyond what the first read takes are still unread when the response has
// gone: closing then would reset the connection and could destroy the response.
TEST_P(Arrivals, BytesBeyondTheFirstReadDoNotCostTheResponse) {
  RunningServer running(register_({answerwith("{\"b\":2}")}));
  auto client = sendrequest(running, get("/") + std::string(40000, 'e'));
  std::string response;
  ASSERT_TRUE(client->readall(response));
  EXPECT_FALSE(client->reset);
  EXPECT_EQ(response, headerblock(7) + "{\"b\":2}");
  EXPECT_TRUE(settles(running.server()));
}

TEST_P(Arrivals, ARequestWhoseRestComesLaterIsAnsweredOnce) {
  RunningServer running(register_({echo()}));
  const std::string body = "k=v&x=y";
  auto client = sendrequest(running,
                            "POST /p HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\nk=v");
  std::this_thread::sleep_for(milliseconds(100));
  client->send("&x=y");
  std::string response;
  ASSERT_TRUE(client->readall(response));
  EXPECT_EQ(bodyof(response), "{\"ipaddress\":\"127.0.0.1\",\"k\":\"v\",\"path_key\":\"/p\",\"x\":\"y\"}");
  EXPECT_TRUE(settles(running.server()));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, Arrivals, ::testing::Values(Arrival::waitingatitsaccept, Arrival::afteritsaccept),
                         [](const auto& info) {
                           return info.param == Arrival::waitingatitsaccept ? "WaitingAtItsAccept" : "AfterItsAccept";
                         });
