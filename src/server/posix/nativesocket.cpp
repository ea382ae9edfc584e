/*
 * Switches on TCP keep-alive for a native descriptor and, separately, closes one abortively; only
 * the SO_KEEPALIVE call can make the set-up fail.
 */
#include "server/nativesocket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

bool applysocketoptions(nativesocket handle) {
  const int keepAlive = kKeepAlive;
  if (::setsockopt(handle, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, sizeof keepAlive) != 0) return false;
  // An idle connection whose peer has vanished is dropped after about 3 + 3 * 1 = 6 s.
  const int keepIdle = kKeepIdle;
  const int keepInterval = kKeepInterval;
  const int keepCount = kKeepCount;
  ::setsockopt(handle, IPPROTO_TCP, TCP_KEEPIDLE, &keepIdle, sizeof keepIdle);
  ::setsockopt(handle, IPPROTO_TCP, TCP_KEEPINTVL, &keepInterval, sizeof keepInterval);
  ::setsockopt(handle, IPPROTO_TCP, TCP_KEEPCNT, &keepCount, sizeof keepCount);
  return true;
}

void closeabortively(nativesocket handle) {
  // Linger on, zero seconds: set before the close, which acts on it. The descriptor is gone
  // afterwards, so the caller must not close it again.
  const linger abort{1, 0};
  ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::shutdown(handle, SHUT_RDWR);
  ::close(handle);
}
