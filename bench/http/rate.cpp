/*
 * Measures how many complete requests per second a server answers when each one needs a new
 * connection. runrate splits the connections over threads, each with its own io_context and Tally,
 * and merges the tallies after joining them. A Client runs one request at a time through connect,
 * optional handshake, write and read until close; finish records the outcome and calls next for
 * the following one. The pending handlers hold the only lasting references to a Client, so it
 * disappears once next declines to start another request, and the thread's run() returns when its
 * last Client is done.
 */
#include "rate.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "response.hpp"

namespace loadgen {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using boost::system::error_code;

// A response that fills this limit ends the read without an error, which onread counts as a
// failure because the server has not closed.
constexpr std::size_t max_response = 1 << 20;

// Written by one thread only, so it needs no lock; runrate reads it after the join.
struct Tally {
  std::uint64_t ok = 0;
  std::vector<std::uint32_t> latencyus;  // of the requests answered whole
  std::map<std::string, std::uint64_t> failures;
};

// One connection slot: request after request, each on a new connection (and in TLS
// mode a new session, so every handshake is a full one), until the stop time.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(asio::io_context& io, const RateOptions& options, ssl::context* tls, const std::string& request,
         Tally& tally, clock_type::time_point stop)
      : io_(io), options_(options), tls_(tls), request_(request), tally_(tally), stop_(stop), timer_(io),
        endpoint_(options.target.address, options.target.port) {}

  void next() {
    // The stop time only prevents new requests. One already under way runs to its answer or its
    // limit, so a run can outlast the asked duration.
    if (clock_type::now() >= stop_) return;
    ++sequence_;
    timedout_ = false;
    received_.clear();
    begin_ = clock_type::now();
    // Exactly one of the two streams is filled for each request; lowest() relies on that to pick
    // the socket.
    secure_.reset();
    plain_.reset();
    if (tls_ != nullptr)
      secure_.emplace(io_, *tls_);
    else
      plain_.emplace(io_);

    // One deadline covers connect, handshake, write and read together.
    timer_.expires_after(options_.requestlimit);
    timer_.async_wait([self = shared_from_this(), seq = sequence_](const error_code& ec) {
      // Cancelling cannot recall an expiry that is already queued with no error. The sequence
      // number keeps such a late handler from closing the next request's socket.
      if (ec || seq != self->sequence_) return;
      self->timedout_ = true;
      error_code ignored;
      self->lowest().close(ignored);  // aborts whatever step is pending
    });
    lowest().async_connect(endpoint_, [self = shared_from_this()](const error_code& ec) {
      if (ec) return self->finish("connect: " + ec.message());
      if (self->secure_)
        self->secure_->async_handshake(ssl::stream_base::client, [self](const error_code& e) {
          if (e) return self->finish("handshake: " + e.message());
          self->exchange(*self->secure_);
        });
      else
        self->exchange(*self->plain_);
    });
  }

 private:
  tcp::socket& lowest() { return secure_ ? secure_->next_layer() : *plain_; }

  template <class Stream>
  void exchange(Stream& stream) {
    // The captured stream reference stays valid because next() replaces the stream only after
    // finish has ended this chain of handlers.
    asio::async_write(stream, asio::buffer(request_), [self = shared_from_this(), &stream](const error_code& ec,
                                                                                        std::size_t) {
      if (ec) return self->finish("write: " + ec.message());
      asio::async_read(stream, asio::dynamic_buffer(self->received_, max_response),
                       [self](const error_code& e, std::size_t) { self->onread(e); });
    });
  }

  void onread(const error_code& ec) {
    // The server ends each response by closing: a FIN, a reset (linger 0), or in TLS
    // a close without close_notify, which OpenSSL reports as a truncated stream.
    const bool closed = ec == asio::error::eof || ec == asio::error::connection_reset ||
                        ec == ssl::error::stream_truncated;
    if (!closed) return finish("read: " + ec.message());
    // A reset does not fail a request by itself: what arrived before it is judged, and an answer
    // cut short shows as a missing header end or a short body.
    const Verdict v = checkresponse(received_);
    if (v != Verdict::ok) return finish(verdictname(v));
    finish({});
  }

  void finish(std::string failure) {
    timer_.cancel();
    // Closing the socket makes the pending step report an abort; the flag replaces that text so
    // that all expiries are counted under one reason.
    if (timedout_) failure = "timeout";
    if (failure.empty()) {
      ++tally_.ok;
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - begin_).count();
      tally_.latencyus.push_back(static_cast<std::uint32_t>(std::min<long long>(us, UINT32_MAX)));
    } else {
      ++tally_.failures[failure];
    }
    error_code ignored;
    lowest().close(ignored);
    // This does not deepen the stack, since async_connect never calls its handler from within the
    // call that starts it.
    next();
  }

  asio::io_context& io_;
  const RateOptions& options_;
  ssl::context* tls_;  // null in plain mode; shared by every client
  const std::string& request_;
  Tally& tally_;       // this client's thread's
  const clock_type::time_point stop_;
  asio::steady_timer timer_;
  const tcp::endpoint endpoint_;
  std::optional<tcp::socket> plain_;
  std::optional<ssl::stream<tcp::socket>> secure_;
  std::string received_;
  clock_type::time_point begin_;
  std::uint64_t sequence_ = 0;  // tells a stale timer from the current request's
  bool timedout_ = false;
};

// Nearest rank, on values that must already be sorted: for q = 0.5 and 5 values, ceil(2.5) = 3
// picks index 2, the middle one. Microseconds become milliseconds.
double percentilems(const std::vector<std::uint32_t>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)] / 1000.0;
}

}  // namespace

bool runrate(const RateOptions& options) {
  std::optional<ssl::context> tls;
  if (options.tls) {
    tls.emplace(ssl::context::tls_client);
    tls->set_verify_mode(ssl::verify_none);  // a self-signed certificate made for the run
    // No ticket and no client-side cache: every connection negotiates from scratch.
    SSL_CTX_set_options(tls->native_handle(), SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(tls->native_handle(), SSL_SESS_CACHE_OFF);
  }
  const std::string request = requesttext(options.target);
  // No more threads than connections, so each thread has at least one client.
  const int threads = std::max(1, std::min(options.threads, options.connections));
  std::vector<Tally> tallies(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  const auto start = clock_type::now();
  const auto stop = start + options.duration;
  for (int t = 0; t < threads; ++t) {
    // The remainder goes to the first threads: 40 connections on 3 threads give 14, 13 and 13.
    const int share = options.connections / threads + (t < options.connections % threads ? 1 : 0);
    workers.emplace_back([&, t, share] {
      asio::io_context io(1);
      for (int c = 0; c < share; ++c)
        std::make_shared<Client>(io, options, tls ? &*tls : nullptr, request, tallies[static_cast<std::size_t>(t)],
                                 stop)
            ->next();
      io.run();
    });
  }
  for (auto& w : workers) w.join();
  // Taken after the join, so the rate is divided by the time really spent, including requests that
  // ended after the stop time.
  const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();

  Tally all;
  for (auto& t : tallies) {
    all.ok += t.ok;
    all.latencyus.insert(all.latencyus.end(), t.latencyus.begin(), t.latencyus.end());
    for (const auto& [reason, count] : t.failures) all.failures[reason] += count;
  }
  std::sort(all.latencyus.begin(), all.latencyus.end());
  std::uint64_t failed = 0;
  for (const auto& [reason, count] : all.failures) failed += count;
  const double rps = elapsed > 0 ? static_cast<double>(all.ok) / elapsed : 0;
  std::printf("rate %s %s:%u: %d connections, %d threads, %.1f s: %llu answered whole, %.1f req/s, "
              "p50 %.3f ms, p99 %.3f ms, %llu failed\n",
              options.tls ? "tls" : "plain", options.target.address.to_string().c_str(), options.target.port,
              options.connections, threads, elapsed, static_cast<unsigned long long>(all.ok), rps,
              percentilems(all.latencyus, 0.50), percentilems(all.latencyus, 0.99),
              static_cast<unsigned long long>(failed));
  for (const auto& [reason, count] : all.failures)
    std::printf("  failed: %s: %llu\n", reason.c_str(), static_cast<unsigned long long>(count));
  std::printf("rate-result requests=%llu rps=%.1f p50_ms=%.3f p99_ms=%.3f failures=%llu\n",
              static_cast<unsigned long long>(all.ok), rps, percentilems(all.latencyus, 0.50),
              percentilems(all.latencyus, 0.99), static_cast<unsigned long long>(failed));
  std::fflush(stdout);
  // A run with no answer at all is a failure too, even if none was counted.
  return failed == 0 && all.ok > 0;
}

}  // namespace loadgen
