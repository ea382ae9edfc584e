// Command-line settings of the two load generator modes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

namespace loadgen {

using seconds = std::chrono::seconds;

struct Target {
  boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::loopback();
  unsigned short port = 0;
  std::string path = "/bench";
};

// Hold many connections open at once, then request on each.
struct ScaleOptions {
  Target target;
  int connections = 10000;
  int waves = 2;
  // The server refuses a 51st connection per address; 49 leaves room for a probe.
  int persource = 49;
  boost::asio::ip::address_v4 firstsource = boost::asio::ip::make_address_v4("127.0.0.2");
  int window = 512;             // connects in flight at once, to stay inside the listen backlog
  seconds phaselimit{20};       // for opening all, and again for all answers
  pid_t pid = 0;                // server process whose memory is reported; 0: none
};

// A new connection (and TLS handshake) per request, as many in parallel as asked.
struct RateOptions {
  Target target;
  int connections = 40;
  int threads = 2;
  seconds duration{10};
  seconds requestlimit{5};      // one request's connect, handshake, write and read
  bool tls = false;
};

// Every request goes to a loopback address and so does every source address.
std::string requesttext(const Target& target);

}  // namespace loadgen
