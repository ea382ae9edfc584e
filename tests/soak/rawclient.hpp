// Plain loopback sockets for the fault tests: connected from a chosen source address,
// closed gracefully or with a reset.
#pragma once

#include <stdexcept>
#include <string>

#include "testsockets.hpp"

namespace soak {

// A blocking socket connected to 127.0.0.1:`port` from `from` (any port there).
// A `segment` size makes the connection use segments that small, as a path across a
// real network does; on loopback they are 64 KiB, and the kernel then buffers a
// whole large response at once.
inline int connectfrom(unsigned short port, const std::string& from, int rcvbuf = 0, int segment = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
#ifdef TCP_MAXSEG
  if (segment > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
#else
  (void)segment;  // Windows Sockets cannot set it; their loopback segments stay large
#endif
#ifdef IP_BIND_ADDRESS_NO_PORT
  // Leave the choice of port to connect, so many sources do not run out of ports.
  int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
#endif
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    closesocketfd(fd);
    throw std::runtime_error("connect from " + from);
  }
  return fd;
}

inline void setnonblocking(int fd) { setnonblockingfd(fd); }

inline bool sendall(int fd, const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const auto sent = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += static_cast<std::size_t>(sent);
  }
  return true;
}

// Closes with a zero linger: the peer sees a reset, not an orderly end.
inline void resetclose(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  closesocketfd(fd);
}

}  // namespace soak
