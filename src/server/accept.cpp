// Listening, accepting, the per-address limit and socket options, closing a served
// connection, and the request timer.
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <thread>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "server/WebScoket.hpp"
#include "logcore/g3log.hpp"
#include "server/logtexts.hpp"
#include "server/nativesocket.hpp"
#include "server/socketbuf.hpp"

using boost::asio::ip::tcp;

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(25);
// After a failed accept. The usual cause lasts (no descriptor left), and retrying at
// once would spin the I/O thread and write a log line each time round.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// Connections refused at most at each failed accept, so that a long queue does not
// keep the I/O thread from everything else.
constexpr int kRefusedPerFailure = 256;
#ifndef _WIN32
// Connections taken at most at each turn of the accept loop, for the same reason.
constexpr int kAcceptBatch = 64;
#endif
constexpr char kAnyAddress[] = "0.0.0.0";
constexpr std::int64_t kPerAddressLimit = 49;  // refused when the count is above this
const boost::posix_time::seconds kRequestTimeout(10);

}  // namespace

void WebSocket::run(void* arg) {
  runarg = arg;
  const auto portnumber = static_cast<std::uint16_t>(port & 0xFFFF);
  // Only a missing object leads to a retry; open, set_option, bind and listen throw
  // to the caller of webrun.
  auto retry = [this] {
    std::this_thread::sleep_for(kRetryPause);
    boost::asio::post(*io, [this] { run(runarg); });
  };
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(kAnyAddress, error);
  if (error) return retry();
  const tcp::endpoint endpoint(address, portnumber);
  try {
    listener.acceptor = boost::make_shared<tcp::acceptor>(*io, endpoint, true);
#ifndef _WIN32
    // The accept loop takes connections until none is left waiting.
    listener.acceptor->non_blocking(true);
#endif
  } catch (const boost::system::system_error& failed) {
    // Asio names the step ("bind: ..."); the host also needs to know where.
    throw boost::system::system_error(failed.code(), std::string(kAnyAddress) + ":" +
                                                         std::to_string(portnumber) + " " + failed.what());
  }
  if (!listener.acceptor) return retry();
  // An accepted socket inherits these from the listener, so a connection needs none
  // of its own; should any fail here, every connection sets them itself.
  listener.inheritsoptions = applysocketoptions(listener.acceptor->native_handle());
  listener.openspare();
  startaccept();
}

#ifndef _WIN32
void WebSocket::startaccept() {
  // Asio's own handler memory, which it recycles: one wait per turn of the loop, not
  // per connection, and a wait still queued when the listener goes is freed with the
  // I/O context, not into the listener.
  listener.acceptor->async_wait(tcp::acceptor::wait_read,
                                [this](const boost::system::error_code& error) { httpaccept(error); });
}

void WebSocket::httpaccept(const boost::system::error_code& error) {
  if (error) {
    // Shutdown closes the listener: the aborted wait ends the chain quietly.
    if (running) acceptfailed(error);
    return;
  }
  const int listening = listener.acceptor->native_handle();
  for (int taken = 0; taken < kAcceptBatch; ++taken) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return startaccept();
      // Gone before it was taken, or interrupted: on to the next one.
      if (errno == ECONNABORTED || errno == EPROTO || errno == EINTR) continue;
      return acceptfailed(boost::system::error_code(errno, boost::system::system_category()));
    }
    // The listener is IPv4, so every peer is.
    const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
    auto record = makeroom(address) ? getsocketbuf() : nullptr;
    if (!record) {
      // Dropped with no byte of response, uncounted and unlogged, with a FIN.
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      continue;
    }
    record->fd = fd;
    serve(record, address);
  }
  // More may be waiting; what else the I/O thread has to do goes first.
  boost::asio::post(*io, [this] {
    if (running) httpaccept({});
  });
}
#else
void WebSocket::startaccept() {
  auto record = getsocketbuf();
  if (!record) return acceptfailed(boost::asio::error::no_memory);
  // The peer's address comes with the accept itself, so no separate query is needed.
  listener.acceptor->async_accept(
      record->tcpsocket(), record->peer,
      boost::asio::bind_allocator(SlotAllocator<void>(&record->acceptmem),
                                  [this, record](const boost::system::error_code& error) {
                                    httpaccept(record, error);
                                  }));
}

void WebSocket::httpaccept(boost::shared_ptr<tag_scoketbuf> record, const boost::system::error_code& error) {
  if (error) {
    record->reset();
    records.putback(std::move(record));
    // Shutdown closes the listener: the aborted accept ends the chain quietly.
    if (running) acceptfailed(error);
    return;
  }
  // The listener is IPv4, so every peer is.
  const std::uint32_t address = record->peer.address().to_v4().to_uint();
  if (makeroom(address)) {
    serve(record, address);
  } else {
    // Dropped with no byte of response, uncounted and unlogged, with a FIN; the record
    // goes back to the front of the free list, so a refused connection costs no
    // allocation.
    boost::system::error_code ignored;
    record->tcpsocket().shutdown(tcp::socket::shutdown_both, ignored);
    record->tcpsocket().close(ignored);
    record->reset();
    records.putback(std::move(record));
  }
  startaccept();
}
#endif

void WebSocket::acceptfailed(const boost::system::error_code& error) {
  LOGID(INFO, logtext::kIdMsg) << logtext::kAcceptError << error.value();
  if (error == boost::system::errc::too_many_files_open ||
      error == boost::system::errc::too_many_files_open_in_system) {
    refusewaiting();
  }
  listener.pause.expires_after(kAcceptPause);
  listener.pause.async_wait([this](const boost::system::error_code& waited) {
    if (!waited && running) startaccept();
  });
}

bool WebSocket::makeroom(std::uint32_t address) {
  // The address's descriptors: its open connections and its closes under way. With no
  // room left, a close under way ends at once rather than the new connection being
  // refused; only an address whose every descriptor serves a request is refused.
  std::int64_t held = openconnections(address) + closers.count(address);
  while (held > kPerAddressLimit && closers.endoldest(address)) --held;
  return held <= kPerAddressLimit;
}

void WebSocket::serve(const boost::shared_ptr<tag_scoketbuf>& record, std::uint32_t address) {
  record->ip = address;
  if (!setsocketoption(*record)) {
    // Closed abortively by the reset; the record goes back first in line.
    record->reset();
    records.putback(record);
    return;
  }
  ++ipcount[address];
#ifndef _WIN32
  if (!usessl) return serveinline(record);
#endif
  if (!startserving(record)) httpsocketinsert(record);
}

bool WebSocket::toasio(tag_scoketbuf& record) {
  if (!record.handoff()) return false;
  if (usessl) return true;
  // The writer's first send must not wait for room in the send buffer: Asio must know
  // the socket is non-blocking, which the accept on POSIX made it already.
  boost::system::error_code failed;
  record.socket->non_blocking(true, failed);
  return !failed;
}

bool WebSocket::startserving(const boost::shared_ptr<tag_scoketbuf>& record) {
  if (!toasio(*record)) return false;
  boost::system::error_code failed;
  const std::uint64_t ucontext = record->generation.load(std::memory_order_relaxed);
  record->timer->expires_from_now(kRequestTimeout, failed);
  if (failed) return false;
  // TLS connections get the timer too: it covers the handshake and the request, so a
  // client that stalls in either is closed like a plain one. A cancelled wait belongs
  // to an earlier use: re-arming the timer cancels it.
  record->timer->async_wait(oncurrent(record->timermem, record, ucontext,
                                      [this](const auto& current, const boost::system::error_code& waited) {
                                        if (!waited) httptimeout(current);
                                      }));
  if (usessl) {
    starthandshake(record, ucontext);
  } else {
    record->phase = Phase::reading;
    startread(record, ucontext);
  }
  return true;
}

// As language runtimes do: the usual soft limit (1,024 on many systems) is far below
// what thousands of connections need, and only the hard limit is a policy.
void WebSocket::raisedescriptorlimit() {
#ifndef _WIN32
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t old = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  // Fails for a hard limit of "unlimited" above the kernel's ceiling: then it stays.
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  LOGID(INFO, logtext::kIdMsg) << logtext::kDescriptorLimit << old << logtext::kDescriptorLimitNew
                               << limit.rlim_cur;
#endif
}

void Listener::openspare() {
#ifndef _WIN32
  if (sparefd < 0) sparefd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
}

void Listener::closespare() {
#ifndef _WIN32
  if (sparefd >= 0) ::close(sparefd);
  sparefd = -1;
#endif
}

// With no descriptor left, connections wait in the listener's queue and their clients
// wait with them, for seconds or until they give up. The spare makes room for one
// descriptor: each waiting connection is accepted into it and closed at once, so its
// client learns at once, and the spare is taken back afterwards. Should another thread
// take the freed number first, the spare is opened again at the next failure.
void WebSocket::refusewaiting() {
#ifndef _WIN32
  listener.openspare();
  if (listener.sparefd < 0) return;
  listener.closespare();
  const int listening = listener.acceptor->native_handle();
  for (int i = 0; i < kRefusedPerFailure; ++i) {
    pollfd waiting{listening, POLLIN, 0};
    if (::poll(&waiting, 1, 0) != 1) break;
    const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    ::close(fd);
  }
  listener.openspare();
#endif
}

bool WebSocket::setsocketoption(tag_scoketbuf& record) {
  if (listener.inheritsoptions) return true;
#ifndef _WIN32
  if (record.fd >= 0) return applysocketoptions(record.fd);
#endif
  return applysocketoptions(record.tcpsocket().native_handle());
}

void WebSocket::httpsocketinsert(boost::shared_ptr<tag_scoketbuf> record) {
  if (!record) return;
  const auto entry = ipcount.find(record->ip);
  if (entry != ipcount.end()) {
    if (--entry->second <= 0) ipcount.erase(entry);
  } else {
    LOGID(INFO, logtext::kIdMsg) << logtext::kCloseIp << record->ip << logtext::kCloseNotFound;
  }
  putsocketbuf(std::move(record));
}

void WebSocket::httptimeout(boost::shared_ptr<tag_scoketbuf> record) {
  if (!record->complete()) httpsocketinsert(std::move(record));
}
