// The example host as a user runs it: its own process, curl as the client, Ctrl-C.
#ifdef _WIN32
#include <gtest/gtest.h>

// Runs the host executable as a child process and talks to it over loopback with curl. The test
// picks a port, writes it to the configuration, forks, waits until the port accepts, compares two
// answers, then sends the signal and expects exit code 0. The order matters, since the
// configuration must be on disk before the child starts. On Windows the test is only skipped.
TEST(Host, AnswersCurlWithTheParameterMapAndStopsCleanlyOnTheSignal) {
  GTEST_SKIP() << "stops the host with SIGINT and SIGTERM from outside, which Windows cannot send; "
                  "the Windows host is run by the crash host test";
}
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {

// Binding to port 0 makes the system choose a free port. The acceptor closes on return, leaving
// that port for the host to bind.
unsigned short freeport() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

bool waitforlistener(unsigned short port) {
  boost::asio::io_context io;
  // Up to 200 tries with 25 ms pauses, about five seconds. Each try uses a new socket, as one
  // whose connect failed should not be reused.
  for (int i = 0; i < 200; ++i) {
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::address_v4::loopback(), port}, error);
    if (!error) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Returns what the command printed and drops its exit status. If the pipe cannot be opened the
// result is empty, which the caller's JSON parse then reports.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[1024];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  ::pclose(pipe);
  return output;
}

// Gives the child's exit code, -1 if a signal killed it, or -2 if it outlived the limit and had to
// be killed and reaped here.
int exitafter(pid_t child, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -2;
}

}  // namespace

class Host : public testing::TestWithParam<int> {};

TEST_P(Host, AnswersCurlWithTheParameterMapAndStopsCleanlyOnTheSignal) {
  const unsigned short port = freeport();
  { std::FILE* config = std::fopen("webcnf.ini", "w");
    std::fprintf(config, "[web]\nport=%u\n", port);
    std::fclose(config); }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must never return into GoogleTest, so if execl fails it leaves through _exit,
  // without running the exit handlers or flushing the buffers copied from the parent.
  if (child == 0) {
    ::execl(TORVANE_HOST, TORVANE_HOST, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(waitforlistener(port));
  const std::string answer = run("curl -s 'http://127.0.0.1:" + std::to_string(port) + "/api/user?id=7'");
  boost::system::error_code error;
  const auto body = boost::json::parse(answer, error);
  ASSERT_FALSE(error) << answer;
  // Object comparison ignores the order of keys, unlike the text comparison below.
  EXPECT_EQ(body, boost::json::parse(R"({"id":"7","ipaddress":"127.0.0.1","path_key":"/api/user"})"));
  // Quotes, backslashes, control bytes, DEL and UTF-8 come out exactly as Boost.JSON
  // writes them, each in a value of its own.
  const std::string escaped = run("curl -s 'http://127.0.0.1:" + std::to_string(port) +
                                  "/e?a=x%22&b=%5Cy&c=%0A%01&d=%7F%C3%A9&e=%09'");
  // The keys stand in the order the answer must have, because serialize keeps insertion order and
  // whole strings are compared. For example, %5Cy decodes to \y and is written as "\\y".
  const boost::json::object expected{{"a", "x\""}, {"b", "\\y"}, {"c", "\n\x01"}, {"d", "\x7f\xc3\xa9"},
                                     {"e", "\t"}, {"ipaddress", "127.0.0.1"}, {"path_key", "/e"}};
  EXPECT_EQ(escaped, boost::json::serialize(expected));
  ::kill(child, GetParam());
  // A host killed by the signal itself would give -1, so 0 shows that it handled the signal and
  // exited normally.
  EXPECT_EQ(exitafter(child, std::chrono::seconds(10)), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, Host, testing::Values(SIGINT, SIGTERM));
#endif  // _WIN32
