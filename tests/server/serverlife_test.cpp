// Start-up, configuration, TLS set-up, shutdown, the sender and the exported symbols.
#include "server/WebScoket.hpp"

#include <cstdio>
#include <thread>

#include <boost/asio/ssl/context.hpp>
#include <gtest/gtest.h>

#include "server/logtexts.hpp"
#include "quenmor/quenmor.hpp"
#include "serverfixture.hpp"

using namespace testing_server;

namespace {

// The library hands out its server as an opaque pointer. The cast is unchecked, so pass only a
// result of webini that delweb has not yet taken.
WebSocket* asserver(void* web) { return static_cast<WebSocket*>(web); }

// Binding port 0 lets the system choose an unused number. The probe closes on return, which gives
// the port up again so that the server under test can bind it.
unsigned short freeport() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

}  // namespace

TEST(ServerLife, WebiniReturnsOnlyOnceTheIoThreadRuns) {
  void* web = torvane::webini();
  ASSERT_NE(web, nullptr);
  // Checked straight after webini with no wait or retry, so both flags must already be set when it
  // returns.
  EXPECT_TRUE(asserver(web)->iolooprunning());
  EXPECT_TRUE(asserver(web)->accepting());
  EXPECT_EQ(oniothread(asserver(web), [] { return 7; }), 7);
  torvane::delweb(web);
}

TEST(ServerLife, WebrunWithNullArgOpensNoPortAndDelwebCompletes) {
  void* web = torvane::webini();
  // A null argument is the one that keeps the port shut, so tests that need a listener pass some
  // other pointer.
  torvane::webrun(web, nullptr);
  EXPECT_FALSE(asserver(web)->listening());
  torvane::delweb(web);
  // Deleting null has to be a harmless no-op.
  torvane::delweb(nullptr);
}

struct PortCase {
  const char* name;
  const char* config;  // nullptr: no file
  // An int rather than a 16-bit type, because the configured value is kept unreduced: 70000 is
  // expected back as 70000.
  int port;
  // What "msglog" says of the file; empty: nothing.
  const char* logged;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const PortCase& c, std::ostream* out) { *out << c.name; }

class ConfiguredPort : public testing::TestWithParam<PortCase> {};

// A value that cannot be used keeps its default and is logged once; no file, no
// section or no key is no error.
TEST_P(ConfiguredPort, ComesFromWebcnfIni) {
  // Written before webini, which reads the configuration while it starts.
  if (GetParam().config != nullptr) writefile("webcnf.ini", GetParam().config);
  void* web = torvane::webini();
  EXPECT_EQ(asserver(web)->configuredport(), GetParam().port);
  torvane::delweb(web);
  const std::string log = readlog("webscoket");
  if (*GetParam().logged == '\0') {
    EXPECT_EQ(log.find(logtext::kConfigErro), std::string::npos) << log;
  } else {
    // The first count wants the exact complaint right after a tab, the second counts the bare
    // prefix. Both being 1 means that this complaint was logged and no other configuration error
    // beside it.
    EXPECT_EQ(countof(log, std::string("\t") + logtext::kConfigErro + GetParam().logged), 1u) << log;
    EXPECT_EQ(countof(log, logtext::kConfigErro), 1u) << log;
  }
}

// NotIni repeats its section, which spoils the whole file: neither 9000 nor 1 is taken and the
// port stays 8000. BadProxyList spoils one key only, so its port 9000 still counts. Case names may
// hold only letters, digits and underscores, since they become part of the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfiguredPort,
    testing::Values(PortCase{"NoFile", nullptr, 8000, ""}, PortCase{"OtherSection", "[other]\nport=9000\n", 8000, ""},
                    PortCase{"NoKey", "[web]\nhost=1\n", 8000, ""},
                    PortCase{"NotANumber", "[web]\nport=abc\n", 8000, "web.port not a number: abc\n"},
                    PortCase{"Port", "[web]\nport=9000\n", 9000, ""},
                    PortCase{"NotIni", "[web]\nport=9000\n[web]\nport=1\n", 8000, "webcnf.ini "},
                    PortCase{"BadProxyList", "[web]\nport=9000\ntrusted_proxies=not a list\n", 9000,
                             "web.trusted_proxies not a list of addresses: not a list\n"},
                    PortCase{"Above16Bits", "[web]\nport=70000\n", 70000, ""}),
    [](const testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

TEST(ServerLife, TrustedProxiesComeFromWebcnfIniAndABadListKeepsLoopback) {
  writefile("webcnf.ini", "[web]\nport=9001\ntrusted_proxies=10.0.0.0/8, 192.168.1.1\n");
  {
    void* web = torvane::webini();
    EXPECT_TRUE(asserver(web)->trusted().contains("10.200.3.4"));
    EXPECT_TRUE(asserver(web)->trusted().contains("192.168.1.1"));
    // A usable list replaces the loopback default instead of adding to it.
    EXPECT_FALSE(asserver(web)->trusted().contains("127.0.0.1"));
    // The first server must be gone before the next webini, which throws while another one lives.
    torvane::delweb(web);
  }
  writefile("webcnf.ini", "[web]\nport=9002\ntrusted_proxies=10.0.0.0/99\n");
  void* web = torvane::webini();
  // Shows that the second file was read and that the bad list did not cost it the port. An IPv4
  // prefix ends at 32, so /99 is refused and the loopback default stays.
  EXPECT_EQ(asserver(web)->configuredport(), 9002);
  EXPECT_TRUE(asserver(web)->trusted().contains("127.0.0.9"));
  EXPECT_FALSE(asserver(web)->trusted().contains("10.0.0.1"));
  torvane::delweb(web);
}

TEST(ServerLife, ListensOnTheLow16BitsOfThePort) {
  const unsigned short port = freeport();
  // Adding 65536 leaves the low 16 bits alone: port 50000 is written as 115536, and 115536 - 65536
  // is 50000 again.
  writefile("webcnf.ini", "[web]\nport=" + std::to_string(65536 + port) + "\n");
  RunningServer running;
  EXPECT_EQ(running.port, port);
  Client client(port);  // connects: the listener is there
}

TEST(ServerLife, APortInUseMakesWebrunThrowBindAndDelwebStillWorks) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::any(), 0});
  writefile("webcnf.ini", "[web]\nport=" + std::to_string(holder.local_endpoint().port()) + "\n");
  void* web = torvane::webini();
  int arg = 0;
  try {
    torvane::webrun(web, &arg);
    // Records the failure without leaving the test, so delweb below still runs.
    ADD_FAILURE() << "webrun did not throw";
  } catch (const boost::system::system_error& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find("bind"), std::string::npos) << what;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(what.rfind("0.0.0.0:" + std::to_string(holder.local_endpoint().port()) + " bind", 0), 0u) << what;
  }
  // The argument is stored even though webrun threw.
  EXPECT_EQ(asserver(web)->runargument(), &arg);
  torvane::delweb(web);
}

TEST(ServerLife, ASecondWebiniThrowsLogicErrorAndTheFirstServerKeepsWorking) {
  RunningServer first(register_({answerwith("{}")}));
  EXPECT_THROW(torvane::webini(), std::logic_error);
  Client client(first.port);
  client.send(get("/"));
  std::string response;
  ASSERT_TRUE(client.readall(response));
  EXPECT_EQ(bodyof(response), "{}");
}

TEST(ServerLife, AnExceptionEscapingACompletionIsLoggedAndTheLoopGoesOn) {
  void* web = torvane::webini();
  // An exception from a handler leaves io_context::run, so the thread has to catch it and enter
  // run again.
  boost::asio::post(asserver(web)->iocontext(), [] { throw std::runtime_error("escaped"); });
  // Comes back only if the loop survived the throw.
  EXPECT_EQ(oniothread(asserver(web), [] { return 1; }), 1);
  EXPECT_TRUE(asserver(web)->iolooprunning());
  torvane::delweb(web);
  EXPECT_EQ(countof(readlog("webscoket"), std::string(logtext::kIoThreadCaught) + "escaped\n"), 1u);
}

// TLS set-up at start-up; serving TLS is not done here.
class TlsFiles : public testing::Test {
 protected:
  // The key is left unencrypted (-nodes), so loading it needs no passphrase.
  static void makecertificate() {
    const int rc = testshell::run(
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.crt -days 1 "
        "-subj /CN=127.0.0.1 >/dev/null 2>&1");
    ASSERT_EQ(rc, 0);
  }
};

TEST_F(TlsFiles, BothFilesGiveTlsModeAndTlsRecords) {
  makecertificate();
  void* web = torvane::webini();
  EXPECT_TRUE(asserver(web)->tls());
  ASSERT_TRUE(asserver(web)->hastlscontext());
  auto record = oniothread(asserver(web), [web] { return asserver(web)->getsocketbuf(); });
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->sslstream);
  EXPECT_FALSE(record->socket);
  EXPECT_TRUE(record->timer);
  // Asio objects must be destroyed before their io_context, so the record goes before the server
  // does.
  record.reset();
  torvane::delweb(web);
}

TEST_F(TlsFiles, OneFileAloneGivesPlainMode) {
  makecertificate();
  // Renamed, not deleted: the second half brings the key back and hides the certificate instead,
  // covering both ways round.
  std::rename("server.key", "other.key");
  {
    void* web = torvane::webini();
    EXPECT_FALSE(asserver(web)->tls());
    EXPECT_FALSE(asserver(web)->hastlscontext());
    torvane::delweb(web);
  }
  std::rename("server.crt", "other.crt");
  std::rename("other.key", "server.key");
  void* web = torvane::webini();
  EXPECT_FALSE(asserver(web)->tls());
  torvane::delweb(web);
}

TEST_F(TlsFiles, AnEmptyKeyMakesWebiniThrowAfterTheLogDirectoriesExist) {
  makecertificate();
  writefile("server.key", "");
  // An empty key file still exists, so TLS is attempted and fails, whereas a missing one means
  // plain mode.
  EXPECT_THROW(torvane::webini(), boost::system::system_error);
  EXPECT_TRUE(std::filesystem::is_directory("httpdir"));
  EXPECT_TRUE(std::filesystem::is_directory("webscoket"));
  EXPECT_TRUE(std::filesystem::is_directory("logdir"));
  // The failed server has unwound: a new one can bind the logger.
  std::remove("server.key");
  // With the key removed the certificate stands alone, so this server starts in plain mode.
  void* web = torvane::webini();
  torvane::delweb(web);
}

namespace {

// The process-wide queue, emptied of what earlier cases left in it.
void* emptyqueue() {
  // The queue outlives each server, and receive yields a false value once nothing is left, which
  // ends the loop.
  void* queue = quenmor::getmsgqueue();
  while (quenmor::msgqueuereceive(queue)) {
  }
  return queue;
}

}  // namespace

TEST(Sender, RespmsgTwiceLeavesOneCallable) {
  void* web = torvane::webini();
  void* queue = emptyqueue();
  torvane::Sender sender;
  torvane::respmsg(web, sender);
  // The second call must not stack up a second target, or the one send below would queue two
  // entries.
  torvane::respmsg(web, sender);
  std::string message = "m";
  std::string data = "d";
  sender(message, &data, 5);
  // Received without waiting, so the sender must have queued its entry before it returned.
  auto entry = quenmor::msgqueuereceive(queue);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->message, "m");
  EXPECT_EQ(entry->data, "d");
  EXPECT_EQ(entry->count, 5);
  EXPECT_FALSE(quenmor::msgqueuereceive(queue));
  torvane::delweb(web);
}

// A sender kept past delweb does nothing (it used to reach the freed server).
TEST(Sender, AfterDelwebDoesNothing) {
  void* web = torvane::webini();
  void* queue = emptyqueue();
  torvane::Sender sender;
  torvane::respmsg(web, sender);
  torvane::delweb(web);
  std::string message = "late";
  std::string data;
  sender(message, &data, 1);
  // The queue was emptied beforehand, so an entry here could only come from the late call.
  EXPECT_FALSE(quenmor::msgqueuereceive(queue));
}

TEST(Sender, SeveralHostThreadsAtOnceKeepEachThreadsOrder) {
  void* web = torvane::webini();
  void* queue = quenmor::getmsgqueue();
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable is captured by value, since it changes while the threads run. Each thread
    // also fetches its own sender, so respmsg is called concurrently too.
    threads.emplace_back([web, t] {
      torvane::Sender sender;
      torvane::respmsg(web, sender);
      for (int i = 0; i < kEach; ++i) {
        std::string message = std::to_string(t);
        std::string data = std::to_string(i);
        sender(message, &data, static_cast<unsigned>(i));
      }
    });
  }
  // All sends are over before the draining starts, so an empty queue really means the end.
  for (auto& thread : threads) thread.join();
  // Holds the number expected next from each thread. Threads may interleave freely: 0/0, 1/0, 0/1
  // passes, but 0/1 before 0/0 fails.
  int next[kThreads] = {};
  int total = 0;
  while (auto entry = quenmor::msgqueuereceive(queue)) {
    const int t = std::stoi(entry->message);
    EXPECT_EQ(entry->data, std::to_string(next[t]));
    EXPECT_EQ(entry->count, next[t]);
    ++next[t];
    ++total;
  }
  // Order alone would miss entries lost from a thread's tail; the total of 4 * 500 = 2000 catches
  // them.
  EXPECT_EQ(total, kThreads * kEach);
  torvane::delweb(web);
}

TEST(Exports, OnlyTheFiveFunctionsOfTheLibraryLeaveTheSharedObject) {
#ifdef _WIN32
  // The export table of the DLL, names demangled; its import table names no function of ours.
  const std::string command = std::string("i686-w64-mingw32-objdump -p ") + TORVANE_SO + " 2>&1 | c++filt";
#else
  // Lists the defined dynamic symbols only, demangled so that they can be matched by their C++
  // names.
  const std::string command = std::string("nm -D --defined-only -C ") + TORVANE_SO + " 2>&1";
#endif
  std::string listing;
  ASSERT_EQ(testshell::run(command, &listing), 0) << listing;
  std::vector<std::string> ours;
  std::istringstream lines(listing);
  for (std::string entry; std::getline(lines, entry);) {
    for (const char* name : {"torvane::", "WebSocket", "tag_scoketbuf", "CPool", "ServerLife",
                             "TrustedProxies", "testcompleteness", "parsehttpmsg", "clienttext", "httpparse",
                             "lingeringclose", "Closers"}) {
      if (entry.find(name) != std::string::npos) {
        ours.push_back(entry);
        // A symbol can contain several of these names; stopping at the first counts its line once.
        break;
      }
    }
  }
  // Five lines of ours here, and each expected name found exactly once below, together leave no
  // room for a sixth export.
  ASSERT_EQ(ours.size(), 5u) << listing;
  // The two templates are cut at "<", so their long argument lists need not be spelled out; the
  // plain functions are matched with their full signatures.
  const char* expected[] = {"torvane::addmsg<", "torvane::delweb(void*)", "torvane::webini()",
                            "torvane::webrun(void*, void*)", "torvane::respmsg<"};
  for (const char* name : expected) {
    EXPECT_EQ(countof(listing, name), 1u) << name;
  }
}
