// The soak: a paced mix of GET, form, multipart and JSON requests from 200 loopback
// addresses, answered at once or later from a host thread. Every response must be whole
// and carry what its own request sent, every record must come back, and every record
// the handler logs must be in the rotated log files exactly once.
//
// CI runs the short form. By hand:
//   TORVANE_SOAK_SECONDS=600 TORVANE_SOAK_REQUESTS=1000000 TORVANE_SOAK_PAD=100
//   build-soak/tests/soak/soak_load   (the three variables set for this command)
#include <atomic>
#include <memory>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "logcore/g3log.hpp"
#include "server/logtexts.hpp"
#include "soakfixture.hpp"

using namespace soak;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Times kPerAddress this gives 400 slots, the most exchanges that can be under way at once.
constexpr int kAddresses = 200;
constexpr int kPerAddress = 2;  // connections at a time from each address
// The trailing space is part of the mark: countrecords skips sizeof kMark - 1 characters and lands
// on the first digit of the number.
constexpr char kMark[] = "soak-record ";

// The request for number `n`, and the body its answer must have.
struct Exchange {
  std::string request;
  std::string expected;
};

// The remainder of n by 4 picks the request kind, so consecutive numbers cycle through all four.
// The first word of the expected body is the path without its slash, as answerfor builds it, and
// the second part proves decoding: number 5 sends x=a%2Bb and must get back "form 5 a+b".
Exchange exchangefor(long n) {
  const std::string id = std::to_string(n);
  switch (n % 4) {
    case 0:
      return {"GET /get?id=" + id + "&x=%41 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", "get " + id + " A"};
    case 1: {
      const std::string body = "id=" + id + "&x=a%2Bb";
      return {"POST /form HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body,
              "form " + id + " a+b"};
    }
    case 2: {
      const std::string body = "--SoakBoundary\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n" + id +
                               "\r\n--SoakBoundary\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nmulti\r\n"
                               "--SoakBoundary--\r\n";
      return {"POST /multipart HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=SoakBoundary\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
              "multipart " + id + " multi"};
    }
    default: {
      // No spaces, and the brace directly after the number: numberof cuts the number out by
      // position and relies on this shape.
      const std::string body = "{\"id\":" + id + "}";
      return {"POST /json HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body,
              "json " + body};
    }
  }
}

// What the handler answers with, from the parameter map alone.
std::string answerfor(ParamMap& params) {
  const std::string& path = params["path_key"];
  if (path == "/json") return "json " + params["parse&json"];
  return path.substr(1) + " " + params["id"] + " " + params["x"];
}

// Number of the request, from its map, for the log record.
std::string numberof(ParamMap& params) {
  // The number has to come from the request itself, since requests may reach the handler in
  // another order than they were issued.
  if (params["path_key"] != "/json") return params["id"];
  const std::string& json = params["parse&json"];
  const auto colon = json.find(':');
  // Takes what lies between the colon and the closing brace. For {"id":7} the size is 8 and the
  // colon is at 5, so one character is taken from position 6: "7".
  return colon == std::string::npos ? std::string() : json.substr(colon + 1, json.size() - colon - 2);
}

// One client connection after another, each a single exchange, paced by `due`.
class Driver {
 public:
  Driver(unsigned short port, long total, double rate) : port(port), total(total), rate(rate) {}

  // Starts every slot, then runs all completion handlers on the calling thread, so slots never run
  // concurrently and firstbad needs no lock. Returns once no slot has an operation pending;
  // exchanges already begun when the limit passes are still finished.
  void run(clock_type::duration limit) {
    start = clock_type::now();
    end = start + limit;
    for (int a = 0; a < kAddresses; ++a) {
      for (int c = 0; c < kPerAddress; ++c) {
        auto slot = std::make_shared<Slot>(io, asio::ip::make_address_v4(loopback(1 + a)));
        next(slot);
      }
    }
    io.run();
  }

  // Also the next number to hand out, so the numbers used are 0 to issued - 1. Each one ends in
  // either good or bad, which makes their sum equal issued once run returns.
  std::atomic<long> issued{0};
  std::atomic<long> good{0};
  std::atomic<long> bad{0};
  std::string firstbad;

 private:
  // Kept alive by the shared pointer in each pending handler. The asynchronous write and read only
  // refer to the request and received strings, so these must stay in place until the operation
  // completes.
  struct Slot {
    Slot(asio::io_context& io, asio::ip::address_v4 from) : socket(io), timer(io), from(from) {}
    tcp::socket socket;
    asio::steady_timer timer;
    asio::ip::address_v4 from;
    Exchange exchange;
    std::string received;
  };

  // Begins the slot's next exchange, or lets the slot end by starting nothing once the total or
  // the time is used up. At 1,500 a second, number 3000 is due 2 s after the start; a driver that
  // has fallen behind finds due in the past and sends at once until it has caught up.
  void next(const std::shared_ptr<Slot>& slot) {
    const auto now = clock_type::now();
    if (issued >= total || now >= end) return;
    // Keep to the rate: wait while ahead of it.
    const auto due = start + std::chrono::duration_cast<clock_type::duration>(
                                 std::chrono::duration<double>(static_cast<double>(issued) / rate));
    // No number is taken before waiting. Several slots may wait for the same moment; the first to
    // wake takes the number, and the others come through next again and compute a later due time.
    if (due > now) {
      slot->timer.expires_at(due);
      slot->timer.async_wait([this, slot](const boost::system::error_code&) { next(slot); });
      return;
    }
    const long n = issued++;
    slot->exchange = exchangefor(n);
    slot->received.clear();
    boost::system::error_code error;
    // The slot's socket object is reused, so the old connection is closed before a new one is
    // opened. On the first round there is nothing to close, and the result is ignored.
    slot->socket.close(error);
    slot->socket.open(tcp::v4(), error);
#ifdef IP_BIND_ADDRESS_NO_PORT
    // Delays the choice of the local port from bind to connect, when the destination is known too,
    // so that many short connections do not use up the ports.
    int on = 1;
    ::setsockopt(slot->socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
#endif
    // Binding to the slot's own address is what makes the server see 200 different clients; port 0
    // leaves the port to the system.
    slot->socket.bind(tcp::endpoint(slot->from, 0), error);
    if (error) return fail(slot, "bind: " + error.message());
    slot->socket.async_connect(
        tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), [this, slot](const boost::system::error_code& error) {
          if (error) return fail(slot, "connect: " + error.message());
          asio::async_write(slot->socket, asio::buffer(slot->exchange.request),
                            [this, slot](const boost::system::error_code& error, std::size_t) {
                              if (error) return fail(slot, "write: " + error.message());
                              // Without a completion condition this reads until an error, so the
                              // normal end is the server closing the connection, reported as eof.
                              asio::async_read(slot->socket, asio::dynamic_buffer(slot->received),
                                               [this, slot](const boost::system::error_code& error, std::size_t) {
                                                 finish(slot, error);
                                               });
                            });
        });
  }

  void finish(const std::shared_ptr<Slot>& slot, const boost::system::error_code& error) {
    if (error != asio::error::eof) return fail(slot, "read: " + error.message());
    const std::string& body = slot->exchange.expected;
    const std::string head = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // The length header must match as well as the body, so a cut response or one belonging to
    // another request fails. For number 4 the body is "get 4 A" and the header "Content-Length:
    // 7"; the line end in head keeps 7 from matching 70.
    const bool whole = slot->received.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 &&
                       slot->received.find(head) != std::string::npos && bodyof(slot->received) == body;
    if (!whole) return fail(slot, "response for \"" + body + "\": " + slot->received);
    ++good;
    next(slot);
  }

  // A failed number is not retried; the slot moves on to the next one, and only the first
  // failure's text is kept for the report.
  void fail(const std::shared_ptr<Slot>& slot, const std::string& what) {
    if (bad++ == 0) firstbad = what;
    next(slot);
  }

  asio::io_context io;
  unsigned short port;
  long total;
  double rate;
  clock_type::time_point start;
  clock_type::time_point end;
};

// How often each number appears in the soak records of the files under `directory`.
void countrecords(const std::string& directory, std::vector<std::uint8_t>& seen, long* stray, int* files) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    ++*files;
    std::ifstream in(entry.path().string(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      const auto at = line.find(kMark);
      if (at == std::string::npos) continue;
      // atol stops at the space between the number and the padding.
      const long n = std::atol(line.c_str() + at + sizeof kMark - 1);
      if (n < 0 || static_cast<std::size_t>(n) >= seen.size()) {
        ++*stray;
      } else if (seen[static_cast<std::size_t>(n)] < 255) {
        ++seen[static_cast<std::size_t>(n)];
      }
    }
  }
}

}  // namespace

TEST(Soak, MixedRequestsFromTwoHundredAddressesAllAnsweredNothingLost) {
  raisedescriptorlimit();
  const int duration = soakseconds(15);
  const long total = envnumber("TORVANE_SOAK_REQUESTS", 1500L * duration);
  // Padding makes each record long enough for the run to write a lot of log: 22,500 requests with
  // 1,000 dots come to over 22 MB for each log id.
  const std::string pad(static_cast<std::size_t>(envnumber("TORVANE_SOAK_PAD", 1000)), '.');
  const double rate = static_cast<double>(total) / duration;

  LaterAnswers later(milliseconds(1));
  std::atomic<long> handled{0};
  torvane::RequestHandler handler = [&](torvane::Responder respond, ParamMap params) {
    // Arrival order, used only to alternate between answering at once and answering from the host
    // thread; the logged number is the one the request carried.
    const long n = handled++;
    const std::string number = numberof(params);
    LOGID(INFO, logtext::kIdHttp) << kMark << number << ' ' << pad;
    LOGID(INFO, logtext::kIdMsg) << kMark << number << ' ' << pad;
    std::string body = answerfor(params);
    if (n % 2 == 0) {
      respond(body);
    } else {
      later.push(std::move(respond), std::move(body));
    }
    return true;
  };
  RunningServer running([&](void* web) { torvane::addmsg(web, handler); });

  Driver driver(running.port, total, rate);
  std::vector<long> resident;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    // Ten samples over the run, the first after a tenth of it (warm-up).
    for (int i = 1; i <= 10 && !done; ++i) {
      // A hundred milliseconds per second of duration is a tenth of the run, 1.5 s for 15 s. The
      // short sleeps let the thread notice done soon after the driver returns.
      const auto until = clock_type::now() + milliseconds(duration * 100);
      while (!done && clock_type::now() < until) std::this_thread::sleep_for(milliseconds(20));
      resident.push_back(residentkib());
    }
  });
  const auto start = clock_type::now();
  driver.run(seconds(duration + 30));  // the pace sets the length; the limit only bounds it
  const double took = secondssince(start);
  done = true;
  // Only the sampler writes to resident, so it may be read without a lock after this join.
  sampler.join();

  // The order matters: the server settles while the host thread can still deliver late answers,
  // then that thread stops, and the server stops last so that the log files are complete before
  // they are counted.
  const auto left = waitsettled(running.server(), seconds(15));
  later.stop();
  running.stop();  // drains the log

  // One counter per issued number; a record with a number beyond them is counted as stray.
  std::vector<std::uint8_t> httpseen(static_cast<std::size_t>(driver.issued.load()), 0);
  std::vector<std::uint8_t> msgseen(httpseen.size(), 0);
  long stray = 0;
  int httpfiles = 0;
  int msgfiles = 0;
  countrecords("httpdir", httpseen, &stray, &httpfiles);
  countrecords("webscoket", msgseen, &stray, &msgfiles);
  long once = 0;
  long other = 0;
  // Each number is judged once per log, so once and other add up to twice the requests issued.
  // Missing and repeated records both land in other.
  for (std::size_t n = 0; n < httpseen.size(); ++n) {
    (httpseen[n] == 1 ? once : other) += 1;
    (msgseen[n] == 1 ? once : other) += 1;
  }

  std::string samples;
  for (const long kib : resident) samples += std::to_string(kib / 1024) + " ";
  figure("soak: %ld requests in %.1f s (%.0f a second) from %d addresses, %ld whole and correct, %ld wrong",
         driver.issued.load(), took, static_cast<double>(driver.issued.load()) / took, kAddresses,
         driver.good.load(), driver.bad.load());
  figure("soak: resident MiB at each tenth of the run: %s", samples.c_str());
  figure("soak: log records written exactly once %ld of %ld (others %ld, stray %ld) in %d httpdir and %d "
         "webscoket files; %s",
         once, 2 * static_cast<long>(httpseen.size()), other, stray, httpfiles, msgfiles, describe(left).c_str());

  EXPECT_EQ(driver.bad, 0) << driver.firstbad;
  EXPECT_EQ(driver.good, driver.issued);
  // Catches a request handled twice or never, which the client's own counts might not show.
  EXPECT_EQ(handled, driver.issued);
  EXPECT_TRUE(left.settled()) << describe(left);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(stray, 0);
}
