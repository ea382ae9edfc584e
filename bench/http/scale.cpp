#include "scale.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "procmem.hpp"
#include "response.hpp"

namespace loadgen {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using boost::system::error_code;

constexpr std::size_t max_response = 1 << 20;
constexpr auto accept_wait = std::chrono::seconds(3);   // for the server to take the backlog
constexpr auto close_wait = std::chrono::seconds(5);    // for the server to drop a wave's sockets
// Then this long before memory is read again: a server may hand freed memory back a
// moment after its closes (ours trims its heap one second after shedding records).
constexpr auto trim_wait = std::chrono::seconds(2);
constexpr long long descriptor_slack = 16;              // log files and the like the server may open

// Runs handlers until the predicate holds or the limit passes; the predicate is tested
// between slices of at most 10 ms, so /proc can be polled while sockets stay serviced.
template <class Predicate>
bool rununtil(asio::io_context& io, Predicate done, clock_type::duration limit) {
  const auto end = clock_type::now() + limit;
  while (!done()) {
    if (clock_type::now() >= end) return false;
    io.restart();
    if (io.run_for(std::chrono::milliseconds(10)) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

double mib(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }
double secondssince(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

struct Connection {
  explicit Connection(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::string received;
  std::string failure;  // set once, by the first thing that went wrong
  bool open = false;
  bool sent = false;
  bool closed = false;  // the read ended: the server closed, or the socket failed
};

struct WaveResult {
  int opened = 0;
  int answered = 0;
  double opentime = 0;
  double answertime = 0;
  long long rssopen = -1;   // every connection open, no request sent yet
  long long rsshigh = -1;   // the highest seen until the wave had closed
  long long rssafter = -1;
  std::map<std::string, int> failures;
};

class Wave {
 public:
  Wave(asio::io_context& io, const ScaleOptions& options, const std::string& request)
      : io_(io), options_(options), request_(request),
        endpoint_(options.target.address, options.target.port) {
    connections_.reserve(static_cast<std::size_t>(options.connections));
    for (int i = 0; i < options.connections; ++i)
      connections_.push_back(std::make_unique<Connection>(io));
  }

  WaveResult run(long long basedescriptors) {
    WaveResult result;
    const auto openstart = clock_type::now();
    launchconnects();
    const bool allconnected = rununtil(io_, [this] { return connectsdone_ == size(); }, options_.phaselimit);
    result.opentime = secondssince(openstart);
    if (!allconnected) closeall("connect-timeout");
    for (const auto& c : connections_) result.opened += c->open ? 1 : 0;

    if (options_.pid != 0 && basedescriptors >= 0) {
      const long long target = basedescriptors + result.opened;
      rununtil(io_, [&] { return opendescriptors(options_.pid) >= target; }, accept_wait);
    }
    if (options_.pid != 0) result.rssopen = residentbytes(options_.pid);

    result.rsshigh = result.rssopen;
    const auto sample = [&] {
      if (options_.pid != 0) result.rsshigh = std::max(result.rsshigh, residentbytes(options_.pid));
    };
    const auto sendstart = clock_type::now();
    for (std::size_t i = 0; i < connections_.size(); ++i) sendrequest(i);
    // The server touches a connection's buffers only once its request arrives, so the
    // highest figure comes while the requests are being answered.
    const bool allclosed = rununtil(io_, [&] {
      sample();
      return readsdone_ == launched_reads_;
    }, options_.phaselimit);
    result.answertime = secondssince(sendstart);
    if (!allclosed) closeall("no-close-in-time");
    rununtil(io_, [this] { return readsdone_ == launched_reads_; }, std::chrono::seconds(1));

    for (auto& c : connections_) {
      if (c->failure.empty() && c->sent && c->closed) {
        const Verdict v = checkresponse(c->received);
        if (v == Verdict::ok) {
          ++result.answered;
          continue;
        }
        c->failure = verdictname(v);
      }
      if (c->failure.empty()) c->failure = "not-answered";
      ++result.failures[c->failure];
    }
    for (auto& c : connections_) {
      error_code ignored;
      c->socket.close(ignored);
    }
    // The handlers refer to the connections by index: none may be left to run.
    rununtil(io_, [this] { return pending_ == 0; }, std::chrono::seconds(5));

    if (options_.pid != 0 && basedescriptors >= 0) {
      rununtil(io_, [&] {
        const long long n = opendescriptors(options_.pid);
        return n >= 0 && n <= basedescriptors + descriptor_slack;
      }, close_wait);
    }
    if (options_.pid != 0) {
      rununtil(io_, [] { return false; }, trim_wait);
      result.rssafter = residentbytes(options_.pid);
    }
    sample();
    result.rsshigh = std::max(result.rsshigh, result.rssafter);
    return result;
  }

 private:
  std::size_t size() const { return connections_.size(); }

  asio::ip::address_v4 sourcefor(std::size_t i) const {
    return asio::ip::address_v4(options_.firstsource.to_uint() +
                                static_cast<unsigned>(i / static_cast<std::size_t>(options_.persource)));
  }

  void launchconnects() {
    while (!stopped_ && nextconnect_ < size() && nextconnect_ - connectsdone_ < static_cast<std::size_t>(options_.window))
      startconnect(nextconnect_++);
  }

  void startconnect(std::size_t i) {
    Connection& c = *connections_[i];
    error_code ec;
    c.socket.open(tcp::v4(), ec);
    if (!ec) c.socket.bind(tcp::endpoint(sourcefor(i), 0), ec);
    if (ec) {
      c.failure = "bind: " + ec.message();
      ++connectsdone_;
      return;  // the caller's loop launches the next one
    }
    ++pending_;
    c.socket.async_connect(endpoint_, [this, i](const error_code& e) {
      --pending_;
      onconnect(i, e);
    });
  }

  void onconnect(std::size_t i, const error_code& ec) {
    ++connectsdone_;
    Connection& c = *connections_[i];
    if (ec) {
      if (c.failure.empty()) c.failure = "connect: " + ec.message();
    } else {
      c.open = true;
      // Read from the start: a server that closes a connection before its request
      // (a refusal, a timer) shows up as a read that ends before anything was sent.
      ++launched_reads_;
      ++pending_;
      asio::async_read(c.socket, asio::dynamic_buffer(c.received, max_response),
                       [this, i](const error_code& e, std::size_t) {
                         --pending_;
                         onread(i, e);
                       });
    }
    launchconnects();
  }

  void sendrequest(std::size_t i) {
    Connection& c = *connections_[i];
    if (!c.open || !c.failure.empty()) return;
    if (c.closed) {
      c.failure = "closed-before-request";
      return;
    }
    c.sent = true;
    ++pending_;
    asio::async_write(c.socket, asio::buffer(request_), [this, i](const error_code& e, std::size_t) {
      --pending_;
      Connection& w = *connections_[i];
      if (e && w.failure.empty() && !w.closed) w.failure = "write: " + e.message();
    });
  }

  void onread(std::size_t i, const error_code& ec) {
    ++readsdone_;
    Connection& c = *connections_[i];
    c.closed = true;
    // The end of a response is the server's close: a FIN (eof) or, with linger 0, a reset.
    if (ec != asio::error::eof && ec != asio::error::connection_reset && c.failure.empty())
      c.failure = "read: " + ec.message();
  }

  void closeall(const char* reason) {
    stopped_ = true;
    for (auto& c : connections_) {
      if (c->closed || (!c->open && !c->failure.empty())) continue;
      if (c->failure.empty()) c->failure = reason;
      error_code ignored;
      c->socket.close(ignored);
    }
  }

  asio::io_context& io_;
  const ScaleOptions& options_;
  const std::string& request_;
  const tcp::endpoint endpoint_;
  std::vector<std::unique_ptr<Connection>> connections_;  // the handlers refer to these by index
  std::size_t nextconnect_ = 0;
  std::size_t connectsdone_ = 0;
  std::size_t launched_reads_ = 0;
  std::size_t readsdone_ = 0;
  std::size_t pending_ = 0;  // asynchronous operations not yet completed
  bool stopped_ = false;     // no further connects after a timed-out connect phase
};

void printwave(int wave, const ScaleOptions& options, const WaveResult& r) {
  std::printf("scale wave %d: %d of %d open in %.2f s; %d answered whole in %.2f s after the requests\n",
              wave, r.opened, options.connections, r.opentime, r.answered, r.answertime);
  for (const auto& [reason, count] : r.failures) std::printf("  failed: %s: %d\n", reason.c_str(), count);
}

}  // namespace

bool runscale(const ScaleOptions& options) {
  asio::io_context io(1);
  const std::string request = requesttext(options.target);
  const int sources = (options.connections + options.persource - 1) / options.persource;
  std::printf("scale: %d connections to %s:%u from %d source addresses (%s upwards, at most %d each), %d waves\n",
              options.connections, options.target.address.to_string().c_str(), options.target.port, sources,
              options.firstsource.to_string().c_str(), options.persource, options.waves);

  const long long basedescriptors = options.pid != 0 ? opendescriptors(options.pid) : -1;
  const long long rssbefore = options.pid != 0 ? residentbytes(options.pid) : -1;
  std::vector<WaveResult> results;
  bool ok = true;
  for (int w = 1; w <= options.waves; ++w) {
    Wave wave(io, options, request);
    results.push_back(wave.run(basedescriptors));
    printwave(w, options, results.back());
    ok = ok && results.back().answered == options.connections;
  }

  long long perconnection = -1;
  long long secondwave = 0;
  if (options.pid != 0 && rssbefore >= 0) {
    std::printf("scale memory of pid %d (VmRSS): before %.1f MiB", static_cast<int>(options.pid), mib(rssbefore));
    for (std::size_t w = 0; w < results.size(); ++w)
      std::printf("; wave %zu all open %.1f MiB, highest %.1f MiB, after %.1f MiB", w + 1,
                  mib(results[w].rssopen), mib(results[w].rsshigh), mib(results[w].rssafter));
    std::printf("\n");
    const WaveResult& first = results.front();
    if (first.opened > 0 && first.rsshigh >= 0) perconnection = (first.rsshigh - rssbefore) / first.opened;
    if (results.size() > 1) secondwave = results.back().rsshigh - first.rsshigh;
    std::printf("scale memory: %lld bytes per open connection (wave 1 highest minus before)", perconnection);
    if (results.size() > 1)
      std::printf("; wave %zu added %lld bytes over wave 1's highest", results.size(), secondwave);
    std::printf("\n");
  }
  int failures = 0;
  for (const auto& r : results) failures += options.connections - r.answered;
  std::printf("scale-result ok=%d connections=%d waves=%d failures=%d bytes_per_connection=%lld "
              "later_wave_bytes=%lld rss_before=%lld rss_high1=%lld rss_highlast=%lld rss_after=%lld\n",
              ok ? 1 : 0, options.connections, options.waves, failures, perconnection, secondwave, rssbefore,
              results.front().rsshigh, results.back().rsshigh, results.back().rssafter);
  std::fflush(stdout);
  return ok;
}

}  // namespace loadgen
