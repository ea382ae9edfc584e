// TLS connections over loopback: the handshake, the responses through real TLS
// clients, records and their fresh streams under load, clients that fail or stall in
// the handshake, and the plain mode that one certificate file alone leaves.
#include "server/WebScoket.hpp"

#include <cstdio>
#include <future>
#include <random>

#include <gtest/gtest.h>

#include "server/logtexts.hpp"
#include "serverfixture.hpp"
#include "testplatform.hpp"

using namespace testing_server;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// Answers "{}", or a body of n bytes of 'x' when the query gives n.
torvane::RequestHandler sized() {
  return [](torvane::Responder respond, ParamMap params) {
    std::string body = params.count("n") != 0 ? std::string(std::stoul(params["n"]), 'x') : "{}";
    respond(body);
    return true;
  };
}

std::string readfile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::int64_t opencount(WebSocket* server) {
  return oniothread(server, [server]() -> std::int64_t {
    return server->openconnections(kLoopback);
  });
}

bool waitforempty(WebSocket* server, std::chrono::milliseconds limit = seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (oniothread(server, [server] { return server->openaddresses() == 0; })) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

// The first flight of a real TLS client: its ClientHello, made without a network.
std::string clienthello() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(size));
  SSL_free(ssl);
  SSL_CTX_free(context);
  return hello;
}

// Runs a shell command; its exit status.
int shell(const std::string& command) { return testshell::run(command); }

class Tls : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(makecertificate()); }
};

}  // namespace

TEST_F(Tls, ResponsesAreThoseOfPlainModeAndEndWithTheClosureAlert) {
  RunningServer running(register_({sized()}));
  ASSERT_TRUE(running.server()->tls());
  struct Case {
    const char* target;
    std::string expected;
  };
  const Case cases[] = {
      {"/", headerblock(2) + "{}"},
      {"/?n=0", headerblock(0)},
      {"/?n=299631", headerblock(299631) + std::string(299631, 'x')},
      {"/?n=299632", headerblock(0)},
  };
  const std::string port = std::to_string(running.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    bool clean = false;
    EXPECT_EQ(TlsClient::roundtrip(running.port, get(c.target), &clean), c.expected);
    EXPECT_TRUE(clean) << "no closure alert";

    EXPECT_EQ(shell("curl -skS -i --max-time 10 -o curl.out 'https://127.0.0.1:" + port + c.target +
                    "' 2>curl.err"),
              0);
    EXPECT_EQ(readfile("curl.out"), c.expected);
    EXPECT_EQ(readfile("curl.err"), "");

    // -quiet keeps s_client reading after its input ends, until the server ends the session.
    writefile("request.txt", get(c.target));
    EXPECT_EQ(shell("timeout 10 openssl s_client -connect 127.0.0.1:" + port +
                    " -CAfile server.crt -verify_return_error -quiet <request.txt >sclient.out 2>sclient.err"),
              0);
    EXPECT_EQ(readfile("sclient.out"), c.expected);
    const std::string complaints = readfile("sclient.err");
    EXPECT_EQ(complaints.find("error"), std::string::npos) << complaints;
    EXPECT_EQ(complaints.find("unexpected eof"), std::string::npos) << complaints;
  }
  EXPECT_TRUE(waitforempty(running.server()));
}

// The lingering close behind the closure alert keeps what a slow reader has not read.
TEST_F(Tls, SlowReadersAndClientsThatSendMoreGetTheWholeResponse) {
  RunningServer running(register_({answerwith(std::string(299631, 'y'))}));
  const std::string expected = headerblock(299631) + std::string(299631, 'y');
  {
    TlsClient late(running.port, false, 4096);
    ASSERT_TRUE(late.handshake());
    ASSERT_TRUE(late.send(get("/")));
    std::this_thread::sleep_for(milliseconds(300));
    std::string response;
    ASSERT_TRUE(late.readall(response));
    EXPECT_EQ(response, expected);
    EXPECT_TRUE(late.clean) << late.error;
  }
  {
    TlsClient more(running.port, false, 4096);
    ASSERT_TRUE(more.handshake());
    ASSERT_TRUE(more.send(get("/") + std::string(5000, 'e')));
    std::this_thread::sleep_for(milliseconds(200));
    more.send(std::string(5000, 'e'));
    std::string response;
    ASSERT_TRUE(more.readall(response));
    EXPECT_EQ(response, expected);
  }
  EXPECT_TRUE(waitforempty(running.server()));
}

// A TLS stream takes one session only: each use of a record needs a fresh one.
TEST_F(Tls, AThousandRequestsInTurnReuseAFewRecords) {
  RunningServer running(register_({sized()}));
  WebSocket* server = running.server();
  const std::string expected = headerblock(2) + "{}";
  int served = 0;
  for (int i = 0; i < 1000; ++i) {
    if (TlsClient::roundtrip(running.port, get("/")) == expected) ++served;
  }
  EXPECT_EQ(served, 1000);
  ASSERT_TRUE(waitforempty(server));
  const auto [idle, made] = oniothread(server, [server] {
    return std::make_pair(server->recordpool().idle(), server->recordpool().alive().size());
  });
  EXPECT_LE(idle, 4u);
  EXPECT_LE(made, 5u);
}

TEST_F(Tls, FortyOpenAtOnceFromOneAddressAreAllServed) {
  RunningServer running(register_({sized()}));
  constexpr int kClients = 40;
  std::vector<std::unique_ptr<TlsClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<TlsClient>(running.port));
    ASSERT_TRUE(clients.back()->handshake()) << i;
  }
  EXPECT_EQ(opencount(running.server()), kClients);
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i]->send(get("/?n=" + std::to_string(1000 + i))));
  for (int i = 0; i < kClients; ++i) {
    std::string response;
    ASSERT_TRUE(clients[i]->readall(response)) << i;
    EXPECT_EQ(response, headerblock(1000 + i) + std::string(1000 + i, 'x')) << i;
    EXPECT_TRUE(clients[i]->clean) << i;
  }
  EXPECT_TRUE(waitforempty(running.server()));
}

// Clients that fail the handshake are closed at once with one log line each; those
// that stall in it, or in their request after it, are closed by the request timer.
// Either way the count goes back down and the next client is served.
TEST_F(Tls, FailedAndStalledHandshakesAreClosed) {
  RunningServer running(register_({sized()}));
  WebSocket* server = running.server();
  const auto start = std::chrono::steady_clock::now();
  Client silent(running.port);
  Client halfway(running.port);
  const std::string hello = clienthello();
  ASSERT_GT(hello.size(), 10u);
  halfway.send(hello.substr(0, hello.size() / 2));
  TlsClient stalledrequest(running.port);
  ASSERT_TRUE(stalledrequest.handshake());
  ASSERT_TRUE(stalledrequest.send("GET / HTTP/1.0\r\nHost:"));

  {
    Client plain(running.port);
    plain.send(get("/"));
    std::string answer;
    ASSERT_TRUE(plain.closedwithin(seconds(5))) << "plain HTTP";
  }
  {
    Client garbage(running.port);
    std::mt19937 random(5);
    std::string bytes(512, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    garbage.send(bytes);
    ASSERT_TRUE(garbage.closedwithin(seconds(5))) << "random bytes";
  }
  {
    TlsClient rejecting(running.port, true);
    EXPECT_FALSE(rejecting.handshake());
  }
  // The three above are gone; the three stalled ones still count.
  const auto threeleft = std::chrono::steady_clock::now() + seconds(5);
  while (opencount(server) != 3 && std::chrono::steady_clock::now() < threeleft) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(opencount(server), 3);
  EXPECT_EQ(TlsClient::roundtrip(running.port, get("/")), headerblock(2) + "{}");

  const auto untilnine = seconds(9) - (std::chrono::steady_clock::now() - start);
  EXPECT_FALSE(silent.closedwithin(std::chrono::duration_cast<milliseconds>(untilnine))) << "closed early";
  EXPECT_TRUE(silent.closedwithin(seconds(3))) << "silent";
  EXPECT_TRUE(halfway.closedwithin(seconds(1))) << "half a handshake";
  std::string partial;
  EXPECT_TRUE(stalledrequest.readall(partial)) << "half a request";
  EXPECT_EQ(partial, "");
  EXPECT_TRUE(waitforempty(server, seconds(2)));
  EXPECT_EQ(TlsClient::roundtrip(running.port, get("/")), headerblock(2) + "{}");

  running.stop();
  const std::string log = readlog("webscoket");
  EXPECT_EQ(countof(log, logtext::kHandshakeErro), 3u) << log;
  EXPECT_EQ(countof(log, "INFO [") - countof(log, logtext::kDescriptorLimit), 3u) << log;
}

// Shutdown with sessions at every stage: one half-way through its handshake, one
// whose closure alert waits for an answer, one whose responder the host keeps. Old
// streams go with the operations that hold them; the kept responder does nothing
// afterwards (the sanitizer build checks that no freed memory is touched).
TEST_F(Tls, ShutdownWithSessionsInEveryStage) {
  torvane::Responder kept;
  std::promise<void> taken;
  RunningServer running([&](void* web) {
    torvane::RequestHandler handler = [&](torvane::Responder respond, ParamMap params) {
      if (params["path_key"] == "/keep") {
        kept = respond;
        taken.set_value();
        return true;
      }
      std::string body = "{}";
      respond(body);
      return true;
    };
    torvane::addmsg(web, handler);
  });
  Client halfway(running.port);
  const std::string hello = clienthello();
  halfway.send(hello.substr(0, hello.size() / 2));
  TlsClient answered(running.port);
  ASSERT_TRUE(answered.handshake());
  ASSERT_TRUE(answered.send(get("/")));
  TlsClient waiting(running.port);
  ASSERT_TRUE(waiting.handshake());
  ASSERT_TRUE(waiting.send(get("/keep")));
  ASSERT_EQ(taken.get_future().wait_for(seconds(5)), std::future_status::ready);
  // The server's alert ends this read; the server then waits for the client's.
  std::string response;
  ASSERT_TRUE(answered.readall(response));
  EXPECT_EQ(response, headerblock(2) + "{}");
  running.stop();
  std::string body = "late";
  kept(body);
  EXPECT_EQ(body, "late");
}

// A process whose OpenSSL configuration allows TLS 1.0, static RSA and security level
// 0 (and TLS 1.3 suites outside the defaults) still gets the server's own floor. The
// configuration is in force before OpenSSL first starts in this process, so the
// server and the command-line clients, which inherit the variable, all read it.
TEST_F(Tls, AWeakOpensslConfigurationDoesNotLowerTheFloor) {
  writefile("weak.cnf",
            "openssl_conf = openssl_init\n"
            "[openssl_init]\nssl_conf = ssl_sect\n"
            "[ssl_sect]\nsystem_default = system_default_sect\n"
            "[system_default_sect]\n"
            "MinProtocol = TLSv1\n"
            "CipherString = DEFAULT@SECLEVEL=0\n"
            "Ciphersuites = TLS_AES_128_CCM_8_SHA256:TLS_AES_256_GCM_SHA384\n");
  testplatform::setenvironment("OPENSSL_CONF", std::filesystem::absolute("weak.cnf").string(), true);
  RunningServer running(register_({sized()}));
  ASSERT_TRUE(running.server()->tls());
  {
    // The configuration took: a context made without the floor has it.
    SSL_CTX* plain = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_get_security_level(plain), 0);
    ASSERT_EQ(SSL_CTX_get_min_proto_version(plain), TLS1_VERSION);
    SSL_CTX_free(plain);
  }

  struct Attempt {
    const char* options;
    bool connects;
  };
  const Attempt attempts[] = {
      {"-tls1", false},
      {"-tls1_1", false},
      {"-tls1_2 -cipher AES128-SHA", false},  // static RSA
      {"-tls1_2 -cipher AES256-GCM-SHA384", false},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},  // forward-secret, but not AEAD
      {"-tls1_3 -ciphersuites TLS_AES_128_CCM_8_SHA256", false},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", true},
      {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      {"-tls1_3", true},
      {"-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", true},
  };
  const std::string port = std::to_string(running.port);
  const std::string expected = headerblock(2) + "{}";
  writefile("request.txt", get("/"));
  for (const auto& attempt : attempts) {
    SCOPED_TRACE(attempt.options);
    const int status = shell("timeout 10 openssl s_client -connect 127.0.0.1:" + port + " " + attempt.options +
                             " -quiet <request.txt >sclient.out 2>sclient.err");
    if (attempt.connects) {
      EXPECT_EQ(status, 0) << readfile("sclient.err");
      EXPECT_EQ(readfile("sclient.out"), expected);
    } else {
      EXPECT_NE(status, 0);
      EXPECT_EQ(readfile("sclient.out"), "");
    }
  }

  EXPECT_EQ(shell("curl -skS --max-time 10 -o curl.out 'https://127.0.0.1:" + port + "/' 2>curl.err"), 0)
      << readfile("curl.err");
  EXPECT_EQ(readfile("curl.out"), "{}");
  // Python's own client, verifying the certificate.
  EXPECT_EQ(shell("timeout 10 python3 -c \"import http.client, ssl; "
                  "c = http.client.HTTPSConnection('127.0.0.1', " + port + ", timeout=10, "
                  "context=ssl.create_default_context(cafile='server.crt')); "
                  "c.request('GET', '/'); r = c.getresponse(); print(r.status, r.read().decode())\" "
                  ">python.out 2>python.err"),
            0)
      << readfile("python.err");
  EXPECT_EQ(readfile("python.out"), "200 {}\n");
  EXPECT_TRUE(waitforempty(running.server()));
}

// The certificate file's chain goes out as it stands: a leaf signed by a CA of the
// test's own, followed by that CA, verifies against the CA alone.
TEST_F(Tls, TheChainInTheCertificateFileIsSentWhole) {
  ASSERT_EQ(shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 1 "
                  "-subj /CN=torvane-test-ca >/dev/null 2>&1 && "
                  "openssl req -newkey rsa:2048 -nodes -keyout server.key -out leaf.csr "
                  "-subj /CN=127.0.0.1 >/dev/null 2>&1 && "
                  "printf 'subjectAltName=IP:127.0.0.1\\n' >leaf.ext && "
                  "openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 "
                  "-extfile leaf.ext -out leaf.crt >/dev/null 2>&1 && cat leaf.crt ca.crt >server.crt"),
            0);
  RunningServer running(register_({sized()}));
  ASSERT_TRUE(running.server()->tls());
  writefile("request.txt", get("/"));
  EXPECT_EQ(shell("timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(running.port) +
                  " -CAfile ca.crt -verify_return_error -showcerts <request.txt >sclient.out 2>sclient.err"),
            0)
      << readfile("sclient.err");
  const std::string shown = readfile("sclient.out");
  EXPECT_EQ(countof(shown, "-----BEGIN CERTIFICATE-----"), 2u) << shown;
  EXPECT_NE(shown.find("Verify return code: 0 (ok)"), std::string::npos) << shown;
}

// One file alone leaves the server plain: it answers plain HTTP.
TEST_F(Tls, OneFileAloneServesPlainHttp) {
  for (const char* missing : {"server.key", "server.crt"}) {
    SCOPED_TRACE(missing);
    const std::string aside = std::string(missing) + ".aside";
    ASSERT_EQ(std::rename(missing, aside.c_str()), 0);
    {
      RunningServer running(register_({sized()}));
      EXPECT_FALSE(running.server()->tls());
      Client client(running.port);
      client.send(get("/"));
      std::string response;
      ASSERT_TRUE(client.readall(response));
      EXPECT_EQ(response, headerblock(2) + "{}");
    }
    ASSERT_EQ(std::rename(aside.c_str(), missing), 0);
  }
}
