// Load generator for the HTTP benchmarks; loopback targets only.
//   loadgen scale --port P [--connections 10000] [--waves 2] [--per-source 49]
//                 [--first-source 127.0.0.2] [--window 512] [--phase-limit 20] [--pid PID]
//   loadgen rate  --port P [--tls] [--connections 40] [--threads 2] [--duration 10]
//                 [--request-limit 5]
// Both take [--host 127.0.0.1] [--path /bench]. Exit status 0 only when nothing failed.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "options.hpp"
#include "rate.hpp"
#include "scale.hpp"

namespace loadgen {

std::string requesttext(const Target& target) {
  return "GET " + target.path + " HTTP/1.0\r\nHost: " + target.address.to_string() + ":" +
         std::to_string(target.port) + "\r\nUser-Agent: torvane-loadgen\r\n\r\n";
}

namespace {

constexpr const char* usage =
    "usage: loadgen scale --port P [--connections N] [--waves W] [--per-source K] [--first-source ADDR]\n"
    "                     [--window N] [--phase-limit S] [--pid PID] [--host ADDR] [--path PATH]\n"
    "       loadgen rate --port P [--tls] [--connections N] [--threads T] [--duration S]\n"
    "                    [--request-limit S] [--host ADDR] [--path PATH]\n";

// Takes the text only when stol consumes all of it: "12x" leaves used at 2 against a size of 3 and
// is refused. Empty text passes that comparison (0 against 0) and is refused by the range alone,
// so low must stay above 0, as it is in every call here.
long number(const std::string& text, long low, long high, const std::string& what) {
  std::size_t used = 0;
  long v = 0;
  try {
    v = std::stol(text, &used);
  } catch (const std::exception&) {
    // Text too large for a long lands here as well; a used of 0 differs from its size, so it gets
    // the same message as text that is no number.
    used = 0;
  }
  if (used != text.size() || v < low || v > high)
    throw std::invalid_argument(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high));
  return v;
}

boost::asio::ip::address_v4 loopbackaddress(const std::string& text, const std::string& what) {
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address_v4(text, ec);
  if (ec || !a.is_loopback()) throw std::invalid_argument(what + " must be an IPv4 loopback address (127.0.0.0/8)");
  return a;
}

// Everything parsed here is shared by both modes; the rest is the mode's.
bool common(const std::string& flag, const std::string& value, Target& target) {
  // True means the flag was taken, false leaves it to the mode's own list. A bad value for a known
  // flag throws, so it is never mistaken for an unknown option.
  if (flag == "--port")
    target.port = static_cast<unsigned short>(number(value, 1, 65535, "--port"));
  else if (flag == "--host")
    target.address = loopbackaddress(value, "--host");
  else if (flag == "--path") {
    if (value.empty() || value[0] != '/') throw std::invalid_argument("--path must start with /");
    target.path = value;
  } else
    return false;
  return true;
}

ScaleOptions parsescale(int argc, char** argv) {
  ScaleOptions o;
  // argv[1] is the mode, so options start at 2; each one here takes a value, hence the step of
  // two.
  for (int i = 2; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
    const std::string value = argv[i + 1];
    if (common(flag, value, o.target)) continue;
    if (flag == "--connections") o.connections = static_cast<int>(number(value, 1, 1000000, flag));
    else if (flag == "--waves") o.waves = static_cast<int>(number(value, 1, 100, flag));
    else if (flag == "--per-source") o.persource = static_cast<int>(number(value, 1, 60000, flag));
    else if (flag == "--first-source") o.firstsource = loopbackaddress(value, flag);
    else if (flag == "--window") o.window = static_cast<int>(number(value, 1, 100000, flag));
    else if (flag == "--phase-limit") o.phaselimit = seconds(number(value, 1, 600, flag));
    else if (flag == "--pid") o.pid = static_cast<pid_t>(number(value, 1, 1L << 30, flag));
    else throw std::invalid_argument("unknown option " + flag);
  }
  const unsigned long last = o.firstsource.to_ulong() + static_cast<unsigned long>((o.connections - 1) / o.persource);
  if (last > boost::asio::ip::make_address_v4("127.255.255.254").to_ulong())
    throw std::invalid_argument("the source addresses would run past 127.255.255.254");
  return o;
}

RateOptions parserate(int argc, char** argv) {
  RateOptions o;
  // The step is one because --tls stands alone; options with a value advance i past it themselves.
  for (int i = 2; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--tls") {
      o.tls = true;
      continue;
    }
    if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
    const std::string value = argv[++i];
    if (common(flag, value, o.target)) continue;
    if (flag == "--connections") o.connections = static_cast<int>(number(value, 1, 10000, flag));
    else if (flag == "--threads") o.threads = static_cast<int>(number(value, 1, 64, flag));
    else if (flag == "--duration") o.duration = seconds(number(value, 1, 600, flag));
    else if (flag == "--request-limit") o.requestlimit = seconds(number(value, 1, 600, flag));
    else throw std::invalid_argument("unknown option " + flag);
  }
  return o;
}

// Every connection is a descriptor; take what the hard limit allows.
void raisedescriptorlimit(long needed) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  // Too low a limit only warns, and the run goes on. RLIM_INFINITY has to be ruled out first,
  // since as a long it can turn negative and would look smaller than any need.
  if (lim.rlim_cur != RLIM_INFINITY && static_cast<long>(lim.rlim_cur) < needed)
    std::fprintf(stderr, "loadgen: descriptor limit %ld is below the %ld needed\n", static_cast<long>(lim.rlim_cur),
                 needed);
}

}  // namespace
}  // namespace loadgen

// Exit status 2 means the command line was refused, 1 that the run reported failure, 0 that it
// succeeded. A port still at 0 means --port was not given, because number() refuses 0.
int main(int argc, char** argv) {
  using namespace loadgen;
  if (argc < 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string mode = argv[1];
  try {
    if (mode == "scale") {
      const ScaleOptions o = parsescale(argc, argv);
      if (o.target.port == 0) throw std::invalid_argument("--port is required");
      raisedescriptorlimit(o.connections + 64L);
      return runscale(o) ? 0 : 1;
    }
    if (mode == "rate") {
      const RateOptions o = parserate(argc, argv);
      if (o.target.port == 0) throw std::invalid_argument("--port is required");
      raisedescriptorlimit(o.connections + 64L);
      return runrate(o) ? 0 : 1;
    }
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "loadgen: %s\n%s", e.what(), usage);
    return 2;
  }
  std::fputs(usage, stderr);
  return 2;
}
