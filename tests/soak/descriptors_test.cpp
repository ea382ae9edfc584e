// Descriptors run out: a child process serves under a low RLIMIT_NOFILE while clients
// hold every descriptor it has left and more wait in the backlog. Accepting fails for
// as long as that lasts; the server must log it without spinning, and serve again once
// descriptors are free.
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(Descriptors, AcceptFailuresPauseAreLoggedAndServingResumes) {
  GTEST_SKIP() << "needs fork, RLIMIT_NOFILE and /proc/self/fd; Windows has none of them";
}
#else
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <set>
#include <vector>

#include <filesystem>
#include <gtest/gtest.h>

#include "server/logtexts.hpp"
#include "rawclient.hpp"
#include "soakfixture.hpp"

using namespace soak;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Descriptors the child keeps free above those it has open once it listens.
constexpr int kSpare = 6;
constexpr int kHeld = 24;  // connections the parent opens and keeps
constexpr auto kExhausted = seconds(3);

// The limit under which exactly `spare` descriptor numbers are still free: a new
// descriptor takes the lowest free number, and the limit bounds that number.
rlim_t limitleaving(int spare) {
  std::set<int> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    open.insert(std::atoi(entry.path().filename().c_str()));
  }
  int number = 0;
  for (int free = 0;; ++number) {
    if (open.count(number) == 0 && ++free == spare) break;
  }
  return static_cast<rlim_t>(number + 1);
}

// User plus system CPU time of `pid`, in clock ticks.
long cputicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // Fields from the state on: utime and stime are the 12th and 13th of them.
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::atol(field.c_str());
    if (i == 13) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

// The child: serves "{}" under a low limit until the parent writes to `stop`. With
// `hard` the hard limit is set before the server starts, leaving that many numbers
// free, and the soft one lower; otherwise both are set once it listens, leaving kSpare.
[[noreturn]] void serve(int ready, int stop, int hard = 0) {
  if (hard > 0) {
    const rlimit low{limitleaving(hard / 4), limitleaving(hard)};
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  void* web = torvane::webini();
  torvane::RequestHandler handler = [](torvane::Responder respond, ParamMap) {
    std::string body = "{}";
    respond(body);
    return true;
  };
  torvane::addmsg(web, handler);
  int arg = 0;
  torvane::webrun(web, &arg);
  auto* server = static_cast<WebSocket*>(web);
  const unsigned short port = oniothread(server, [server] { return server->listeningport(); });
  if (hard == 0) {
    const rlim_t limit = limitleaving(kSpare);
    const rlimit low{limit, limit};
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  (void)!::write(ready, &port, sizeof port);
  char byte = 0;
  (void)!::read(stop, &byte, 1);
  torvane::delweb(web);
  ::_exit(0);
}

}  // namespace

TEST(Descriptors, AcceptFailuresPauseAreLoggedAndServingResumes) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "UndefinedBehaviorSanitizer's vptr check opens a pipe to probe memory; with no "
                  "descriptor left it reports a false error and ends the serving child";
#endif
  writefile("webcnf.ini", "[web]\nport=0\n");
  int ready[2];
  int stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) serve(ready[1], stop[0]);

  unsigned short port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));

  // More connections than the child has descriptors: the rest wait in the backlog and
  // every accept of them fails.
  std::vector<int> held;
  for (int i = 0; i < kHeld; ++i) held.push_back(connectfrom(port, "127.0.0.1"));
  const long ticksbefore = cputicks(child);
  const auto start = clock_type::now();
  std::this_thread::sleep_for(kExhausted);
  const double cpushare =
      static_cast<double>(cputicks(child) - ticksbefore) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
      secondssince(start);

  // Descriptors come free: the held connections end, and the server serves again.
  for (const int fd : held) ::close(fd);
  const auto freed = clock_type::now();
  std::string response;
  double answeredafter = -1;
  while (secondssince(freed) < 10 && answeredafter < 0) {
    Client client(port);
    client.send(get("/"));
    response.clear();
    if (client.readall(response, seconds(2)) && bodyof(response) == "{}") answeredafter = secondssince(freed);
  }
  const double exhausted = std::chrono::duration<double>(freed - start).count();

  (void)!::write(stop[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  const std::string log = readlog("webscoket");
  const std::string line = std::string(logtext::kAcceptError) + std::to_string(EMFILE);
  const std::size_t failures = countof(log, line);
  figure("descriptors exhausted for %.1f s: %zu accept failures logged (%.0f a second), child used %.0f%% of a "
         "core; served again %.2f s after descriptors came free",
         exhausted, failures, static_cast<double>(failures) / exhausted, 100 * cpushare, answeredafter);
  EXPECT_GE(failures, 1u) << "each failed accept is logged";
  // One attempt per pause while the limit lasts, not a loop as fast as the I/O thread runs.
  EXPECT_LE(static_cast<double>(failures), exhausted / 0.05 + 10);
  EXPECT_GE(answeredafter, 0.0) << "the server did not serve again";
}

// A flood of idle connections from many addresses, more than the server has
// descriptors for. Start-up raised the soft limit to the hard one; beyond that, the
// connections the server cannot hold are refused (closed at once) rather than left
// waiting in the listener's queue, and once the flood is gone a normal client is served.
TEST(Descriptors, AFloodBeyondTheHardLimitIsRefusedAndServingGoesOn) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "UndefinedBehaviorSanitizer's vptr check needs a free descriptor (see above)";
#endif
  constexpr int kHard = 96;       // descriptor numbers left free under the hard limit
  constexpr int kFlood = 300;     // more than that
  constexpr int kPerAddress = 30;
  writefile("webcnf.ini", "[web]\nport=0\n");
  int ready[2];
  int stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  // What the child sets, with the same descriptors open.
  const rlim_t soft = limitleaving(kHard / 4);
  const rlim_t hard = limitleaving(kHard);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) serve(ready[1], stop[0], kHard);
  unsigned short port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));

  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) flood.push_back(connectfrom(port, loopback(20 + i / kPerAddress)));
  // The server holds fewer than the hard limit; every other connection must be closed
  // by the server, not left waiting. The ones it serves wait for a request for 10 s.
  std::vector<pollfd> watch;
  for (const int fd : flood) watch.push_back(pollfd{fd, POLLIN, 0});
  std::size_t refused = 0;
  const auto start = clock_type::now();
  while (refused < static_cast<std::size_t>(kFlood) - hard && secondssince(start) < 5) {
    ::poll(watch.data(), watch.size(), 100);
    refused = 0;
    for (auto& one : watch) {
      if (one.revents != 0) one.events = 0;  // seen closed; no need to watch it further
      if (one.events == 0) ++refused;
    }
  }
  figure("flood of %d idle connections under a hard limit of %lu descriptors: %zu refused within %.2f s",
         kFlood, static_cast<unsigned long>(hard), refused, secondssince(start));
  EXPECT_GE(refused, static_cast<std::size_t>(kFlood) - hard);
  EXPECT_LT(refused, static_cast<std::size_t>(kFlood)) << "some were served";

  for (const int fd : flood) ::close(fd);
  const auto freed = clock_type::now();
  bool served = false;
  while (!served && secondssince(freed) < 10) {
    Client client(port);
    client.send(get("/"));
    std::string response;
    served = client.readall(response, seconds(2)) && bodyof(response) == "{}";
  }
  EXPECT_TRUE(served) << "a normal client after the flood";

  (void)!::write(stop[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  const std::string log = readlog("webscoket");
  EXPECT_EQ(countof(log, std::string(logtext::kDescriptorLimit) + std::to_string(soft) +
                             logtext::kDescriptorLimitNew + std::to_string(hard) + "\n"),
            1u)
      << log.substr(0, 2000);
}
#endif  // _WIN32
