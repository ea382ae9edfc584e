// Helpers for the server tests: a running server on a port the system chose, blocking
// loopback clients (plain and TLS) with time-outs, work run on the server's I/O
// thread, log reading, the expected response header block.
#pragma once

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/post.hpp>
#include <boost/json.hpp>

#include "server/WebScoket.hpp"
#include "server/socketbuf.hpp"
#include "testshell.hpp"
#include "testsockets.hpp"
#include "torvane.h"

namespace testing_server {

inline void writefile(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

// Runs `work` on the server's I/O thread and waits for it.
template <class Work>
auto oniothread(WebSocket* server, Work work) -> decltype(work()) {
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  boost::asio::post(server->iocontext(), [&task] { task(); });
  return result.get();
}

// Everything the sinks under `directory` have written; call after delweb, which drains them.
inline std::string readlog(const std::string& directory) {
  std::string all;
  if (!std::filesystem::exists(directory)) return all;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::ifstream in(entry.path().string(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

inline std::size_t countof(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A server listening on a port the system picked ("webcnf.ini" says 0).
class RunningServer {
 public:
  explicit RunningServer(std::function<void(void*)> beforerun = {}) {
    if (!std::filesystem::exists("webcnf.ini")) writefile("webcnf.ini", "[web]\nport=0\n");
    web = torvane::webini();
    if (beforerun) beforerun(web);
    torvane::webrun(web, &runarg);
    port = oniothread(server(), [this] { return server()->listeningport(); });
  }
  ~RunningServer() { stop(); }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  void stop() {
    if (web != nullptr) torvane::delweb(web);
    web = nullptr;
  }
  WebSocket* server() const { return static_cast<WebSocket*>(web); }

  void* web = nullptr;
  int runarg = 0;
  unsigned short port = 0;
};

// A blocking TCP client on loopback; every wait is bounded.
class Client {
 public:
  explicit Client(unsigned short port, const char* from = nullptr, int rcvbuf = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        throw std::runtime_error("bind client");
      }
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      throw std::runtime_error("connect");
    }
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      const auto sent = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (sent <= 0) return;
      at += static_cast<std::size_t>(sent);
    }
  }

  // Reads until the server closes (true) or `limit` passes (false). A reset counts as
  // a close; `reset` tells which it was.
  bool readall(std::string& out, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const auto got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got == 0) return true;
      if (got < 0) {
        reset = true;
        return true;
      }
      out.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // True when the server ends the connection within `limit`.
  bool closedwithin(std::chrono::milliseconds limit) {
    std::string ignored;
    return readall(ignored, limit);
  }

  void close() {
    if (fd >= 0) closesocketfd(fd);
    fd = -1;
  }

  int fd = -1;
  bool reset = false;
};

// Reads to the end of the stream, then tells how the server ended the connection: true
// when a reset followed its FIN (an abortive close), false when the connection is still
// half-closed half a second later (a graceful one).
#ifndef _WIN32
inline bool endedwithreset(Client& client) {
  std::string ignored;
  if (!client.readall(ignored)) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(client.fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    if (info.tcpi_state == TCP_CLOSE) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
#endif

// A key and a self-signed certificate for 127.0.0.1, as "server.key" and "server.crt"
// in the working directory; true when the openssl command made both.
inline bool makecertificate() {
  return testshell::run("openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.crt "
                        "-days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1") == 0;
}

// A blocking TLS client over a loopback Client, with OpenSSL. Every wait is bounded
// by the socket's own time-outs. It verifies nothing unless asked to, and then it
// trusts no certificate at all, so its handshake fails.
class TlsClient {
 public:
  explicit TlsClient(unsigned short port, bool rejectcertificate = false, int rcvbuf = 0,
                     const char* from = nullptr)
      : tcp(port, from, rcvbuf) {
#ifdef SIGPIPE
    // A write to a connection the server has closed must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    setiotimeouts(tcp.fd, 15);
    context = SSL_CTX_new(TLS_client_method());
    if (rejectcertificate) SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(context);
    SSL_set_fd(ssl, tcp.fd);
  }
  ~TlsClient() {
    SSL_free(ssl);
    SSL_CTX_free(context);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool handshake() { return SSL_connect(ssl) == 1; }

  bool send(const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      const int sent = SSL_write(ssl, data.data() + at, static_cast<int>(data.size() - at));
      if (sent <= 0) return false;
      at += static_cast<std::size_t>(sent);
    }
    return true;
  }

  // Reads until the session ends (true) or a read times out (false). `clean` tells
  // whether it ended with the server's closure alert; `error` holds OpenSSL's text
  // for any other end.
  bool readall(std::string& out) {
    char buffer[16384];
    for (;;) {
      ERR_clear_error();
      clearsocketerror();
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got > 0) {
        out.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      const int reason = SSL_get_error(ssl, got);
      if (reason == SSL_ERROR_ZERO_RETURN) {
        clean = true;
        return true;
      }
      if (reason == SSL_ERROR_SYSCALL && sockettimedout()) return false;
      char text[256] = "";
      ERR_error_string_n(ERR_peek_error(), text, sizeof text);
      error = text;
      return true;
    }
  }

  // One request on a new session: the response, or "" when any step failed.
  static std::string roundtrip(unsigned short port, const std::string& request, bool* clean = nullptr) {
    TlsClient client(port);
    std::string response;
    if (!client.handshake() || !client.send(request) || !client.readall(response)) return {};
    if (clean != nullptr) *clean = client.clean;
    return response;
  }

  Client tcp;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  bool clean = false;
  std::string error;
};

#ifndef _WIN32
// How many descriptors of this process are the server's end of a TCP connection from
// `peer` to `port`: sockets whose local port is `port` and whose peer is `peer`. A
// socket the server has closed, even one the kernel still winds down, is not counted.
inline std::size_t serverdescriptors(unsigned short port, const std::string& peer) {
  in_addr from{};
  ::inet_pton(AF_INET, peer.c_str(), &from);
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
      continue;
    }
    size = sizeof remote;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &size) == 0 &&
        remote.sin_addr.s_addr == from.s_addr) {
      ++count;
    }
  }
  return count;
}
#else
inline std::size_t serverdescriptors(unsigned short, const std::string&) { return 0; }
#endif

// The fixed response header block for a body of `length` bytes.
inline std::string headerblock(std::size_t length) {
  return "HTTP/1.0 200 OK\r\n"
         "Accept-Ranges: bytes\r\n"
         "Access-Control-Allow-Credentials: true\r\n"
         "Access-Control-Allow-Headers: DNT,User-Agent,X-Requested-With,If-Modified-Since,Cache-"
         "Control,Content-Type,Range\r\n"
         "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Content-Length: " +
         std::to_string(length) +
         "\r\n"
         "Content-Type:application/json\r\n"
         "Server: v5 ozuzer\r\n"
         "Connection: close\r\n\r\n";
}

inline std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}

// Answers every request with the same body.
inline torvane::RequestHandler answerwith(std::string text) {
  return [text](torvane::Responder respond, ParamMap) {
    std::string body = text;
    respond(body);
    return true;
  };
}

// For RunningServer: registers `handlers` in order before the server starts.
inline std::function<void(void*)> register_(std::vector<torvane::RequestHandler> handlers) {
  return [handlers](void* web) mutable {
    for (auto& handler : handlers) torvane::addmsg(web, handler);
  };
}

inline std::string asjson(const ParamMap& params) {
  boost::json::object object;
  for (const auto& [key, value] : params) object[key] = value;
  return boost::json::serialize(object);
}

// Answers at once with the parameter map as a JSON object.
inline torvane::RequestHandler echo() {
  return [](torvane::Responder respond, ParamMap params) {
    std::string body = asjson(params);
    respond(body);
    return true;
  };
}

// The body of an HTTP response, or "" without a header end.
inline std::string bodyof(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace testing_server
