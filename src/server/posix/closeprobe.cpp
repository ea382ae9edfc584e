// The queries a close asks of the kernel (sendqueueempty and quickcloseok, declared in
// nativesocket.hpp), on their own: Linux's tcp_info with its byte counts comes from
// linux/tcp.h, which cannot be included beside the netinet/tcp.h that Asio's headers
// bring in.
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#ifdef __linux__
#include <linux/tcp.h>
#endif

#include <cstddef>
#include <cstdint>

namespace {

bool nothingunread(int handle) {
  int waiting = -1;
  return ::ioctl(handle, FIONREAD, &waiting) == 0 && waiting == 0;
}

}  // namespace

bool sendqueueempty(int handle) {
  int unacknowledged = -1;
  return ::ioctl(handle, TIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

bool quickcloseok(int handle, std::uint64_t received) {
#ifdef __linux__
  tcp_info info{};
  socklen_t size = sizeof info;
  // An older kernel fills in less; the answer then comes from the two queries below.
  if (::getsockopt(handle, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
      size >= offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes) {
    return info.tcpi_unacked == 0 && info.tcpi_notsent_bytes == 0 && info.tcpi_bytes_received == received;
  }
#endif
  return sendqueueempty(handle) && nothingunread(handle);
}
