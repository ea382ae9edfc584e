// Helpers for the server tests: a running server on a port the system chose, blocking
// loopback clients with time-outs, work run on the server's I/O thread, log reading.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/filesystem.hpp>

#include "WebScoket.hpp"
#include "socketbuf.hpp"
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
  boost::asio::post(*server->io, [&task] { task(); });
  return result.get();
}

// Everything the sinks under `directory` have written; call after delweb, which drains them.
inline std::string readlog(const std::string& directory) {
  std::string all;
  if (!boost::filesystem::exists(directory)) return all;
  for (const auto& entry : boost::filesystem::directory_iterator(directory)) {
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
    if (!boost::filesystem::exists("webcnf.ini")) writefile("webcnf.ini", "[web]\nport=0\n");
    web = torvane::webini();
    if (beforerun) beforerun(web);
    torvane::webrun(web, &runarg);
    port = oniothread(server(), [this] { return server()->acceptor->local_endpoint().port(); });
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
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  int fd = -1;
  bool reset = false;
};

inline std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}

// The body of an HTTP response, or "" without a header end.
inline std::string bodyof(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace testing_server
