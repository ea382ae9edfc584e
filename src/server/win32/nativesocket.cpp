#include "server/nativesocket.hpp"

#include <winsock2.h>

namespace {

// The Windows Sockets numbers, spelled out: mingw's headers do not define all of the
// TCP ones, and these are the values the system takes.
constexpr int kSolSocket = 0xFFFF;
constexpr int kSoKeepAlive = 8;
constexpr int kIpProtoTcp = 6;
constexpr int kTcpKeepIdle = 3;  // the same number as TCP_KEEPALIVE
constexpr int kTcpKeepInterval = 17;
constexpr int kTcpKeepCount = 16;

int setint(nativesocket handle, int level, int option, int value) {
  return ::setsockopt(handle, level, option, reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

bool applysocketoptions(nativesocket handle) {
  if (setint(handle, kSolSocket, kSoKeepAlive, kKeepAlive) != 0) return false;
  setint(handle, kIpProtoTcp, kTcpKeepIdle, kKeepIdle);
  setint(handle, kIpProtoTcp, kTcpKeepInterval, kKeepInterval);
  setint(handle, kIpProtoTcp, kTcpKeepCount, kKeepCount);
  return true;
}

// Windows has no query for the unacknowledged bytes of a socket that works on every
// version: the closer always takes its reading path there.
bool sendqueueempty(nativesocket) { return false; }
