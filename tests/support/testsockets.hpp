// The socket calls the tests make, on POSIX and on Windows Sockets alike. On Windows it
// maps the POSIX names the tests use onto Winsock, so a test reads the same on both;
// descriptors stay in ints there too (a SOCKET fits one on 32-bit Windows).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <type_traits>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // Windows raises no signal for a write to a closed connection
#endif
#define SHUT_RD SD_RECEIVE
#define SHUT_WR SD_SEND
#define SHUT_RDWR SD_BOTH

// Winsock's option calls take char pointers and int sizes, POSIX's any pointer. Calls
// with char pointers (Asio's own) still go straight to Winsock.
template <class T, class = std::enable_if_t<!std::is_same_v<T, char>>>
int setsockopt(int fd, int level, int name, const T* value, std::size_t size) {
  return ::setsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<const char*>(value),
                      static_cast<int>(size));
}
template <class T, class = std::enable_if_t<!std::is_same_v<T, char>>>
int getsockopt(int fd, int level, int name, T* value, socklen_t* size) {
  return ::getsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<char*>(value), size);
}
inline int poll(pollfd* fds, std::size_t count, int timeout) {
  return ::WSAPoll(fds, static_cast<ULONG>(count), timeout);
}

inline int closesocketfd(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }
inline void setnonblockingfd(int fd) {
  u_long on = 1;
  ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on);
}
// Send and receive time-outs.
inline void setiotimeouts(int fd, int seconds) {
  const DWORD limit = static_cast<DWORD>(seconds) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}
// Bytes received and not yet read; -1 when the query fails.
inline int bytesunread(int fd) {
  u_long waiting = 0;
  return ::ioctlsocket(static_cast<SOCKET>(fd), FIONREAD, &waiting) == 0 ? static_cast<int>(waiting) : -1;
}
inline void clearsocketerror() { ::WSASetLastError(0); }
// The last call failed because its time-out passed or it would have blocked.
inline bool sockettimedout() {
  const int error = ::WSAGetLastError();
  return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK;
}
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

inline int closesocketfd(int fd) { return ::close(fd); }
inline void setnonblockingfd(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
inline void setiotimeouts(int fd, int seconds) {
  const timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}
inline int bytesunread(int fd) {
  int waiting = 0;
  return ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}
inline void clearsocketerror() { errno = 0; }
inline bool sockettimedout() { return errno == EAGAIN || errno == EWOULDBLOCK; }
#endif
