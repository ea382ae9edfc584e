// Plain connections served straight from their accept.
//
// Most requests are whole by the time their connection is accepted, and most handlers
// answer before they return. Such a connection is read, dispatched, answered and
// closed here with plain system calls on its descriptor, and never enters the
// reactor: no registering and deregistering it, no mode switch, no round through the
// completion queue. Whatever has to wait hands the descriptor to the record's Asio
// socket (toasio), and the usual path goes on from where this one
// stopped: a request not yet whole is read on under the request timer, a later answer
// comes through the writer, a response that does not fit the send buffer is written
// the asynchronous way, a close with something left to lose lingers. The record, its
// generation and the per-address count are the same on both paths.
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "server/WebScoket.hpp"
#include "logcore/g3log.hpp"
#include "server/logtexts.hpp"
#include "server/nativesocket.hpp"
#include "server/socketbuf.hpp"

void WebSocket::serveinline(const boost::shared_ptr<tag_scoketbuf>& record) {
  const std::uint64_t generation = record->generation.load(std::memory_order_relaxed);
  record->phase = Phase::reading;
  const ssize_t got = ::recv(record->fd, iobuffer.get(), tag_scoketbuf::kReadSize, 0);
  if (got <= 0) {
    // Nothing there yet; or an end or an error, which the usual read meets again and
    // reports as it always does.
    if (!startserving(record)) httpsocketinsert(record);
    return;
  }
  switch (takeread(record, iobuffer.get(), static_cast<std::size_t>(got))) {
    case Completeness::complete:
      break;
    case Completeness::incomplete:
      LOGID(INFO, logtext::kIdHttp) << logtext::kContinueOk;
      if (!startserving(record)) httpsocketinsert(record);
      return;
    case Completeness::rejected:
      return;
  }

  inlinecall.record = record.get();
  dispatch(record, generation);
  inlinecall.record = nullptr;
  const bool answered = std::exchange(inlinecall.answered, false);
  if (!record->current(generation)) {
    // Not taken: the dispatch closed the connection, and an answer goes with it.
    inlinecall.body.clear();
    return;
  }
  if (!answered) {
    // The answer comes later, through the writer, which needs the Asio socket.
    if (!toasio(*record)) httpsocketinsert(record);
    return;
  }
  beginresponse(*record, inlinecall.body);
  inlinecall.body.clear();
  sendinline(record, generation);
}

void WebSocket::sendinline(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation) {
  const auto head = record->sendbuf.data();
  iovec parts[2] = {{const_cast<void*>(head.data()), head.size()},
                    {record->sendbody.data(), record->sendbody.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  const ssize_t sent = ::sendmsg(record->fd, &message, MSG_NOSIGNAL);
  if (sent >= 0 && static_cast<std::size_t>(sent) == head.size() + record->sendbody.size()) {
    // Everything read so far is the request text in recvbuf.
    if (quickcloseok(record->fd, record->recvbuf.size())) {
      // Acknowledged in full with nothing left unread: the close is the graceful end
      // already (see Closers). The record is closed first, its generation stepped, so a
      // client that sees the end and calls the responder again finds the connection
      // gone, as after any written response; its reset has no descriptor left to close.
      const int fd = std::exchange(record->fd, -1);
      httpsocketinsert(record);
      ::close(fd);
      return;
    }
    if (!record->handoff()) return httpsocketinsert(record);
    return httpwritecomplete(record, {});
  }
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    // A failed write ends the connection abortively, on either path.
    return httpsocketinsert(record);
  }
  if (!toasio(*record)) return httpsocketinsert(record);
  sendrest(record, generation, sent < 0 ? 0 : static_cast<std::size_t>(sent));
}
