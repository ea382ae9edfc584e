// The response writer: the fixed HTTP/1.0 header block, the body, one write, then the
// close of the connection.
#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "server/WebScoket.hpp"
#include "server/closer.hpp"
#include "logcore/g3log.hpp"
#include "server/logtexts.hpp"
#include "server/socketbuf.hpp"

namespace {

// The header block around the Content-Length value: 362 bytes plus its digits.
constexpr std::string_view kHeadBeforeLength =
    "HTTP/1.0 200 OK\r\n"
    "Accept-Ranges: bytes\r\n"
    "Access-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Headers: DNT,User-Agent,X-Requested-With,If-Modified-Since,Cache-"
    "Control,Content-Type,Range\r\n"
    "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Content-Length: ";
constexpr std::string_view kHeadAfterLength =
    "\r\n"
    "Content-Type:application/json\r\n"
    "Server: v5 ozuzer\r\n"
    "Connection: close\r\n\r\n";
static_assert(kHeadBeforeLength.size() + kHeadAfterLength.size() == 362);

// A response of this many bytes or more goes out without its body.
constexpr std::size_t kResponseLimit = 300000;

// A response write that sends nothing for this long is ended: a client that neither
// reads nor closes would otherwise hold its record, its descriptor and its address's
// slot for as long as it likes.
const boost::posix_time::seconds kWriteStall(10);

// transfer_all that also notes the time of each step: it is asked before every part
// of the write, so each call after the first follows a part that went out.
struct NoteProgress {
  tag_scoketbuf* record;  // the write's completion handler holds the record

  std::size_t operator()(const boost::system::error_code& error, std::size_t transferred) const {
    record->writeprogress = boost::asio::deadline_timer::traits_type::now();
    return boost::asio::transfer_all()(error, transferred);
  }
};

// Waits on the record's timer until ten seconds have passed since the write last made
// progress, then cancels the write, which completes with an error and closes the
// connection as any failed write does. The request timer's wait is over by now (the
// request is complete), so the timer is free; an accept re-arms it for the next use.
void watchwrite(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation) {
  boost::system::error_code failed;
  record->timer->expires_at(record->writeprogress + kWriteStall, failed);
  if (failed) return;
  record->timer->async_wait(oncurrent(
      record->timermem, record, generation,
      [generation](const auto& current, const boost::system::error_code& error) {
        if (error) return;
        if (boost::asio::deadline_timer::traits_type::now() < current->writeprogress + kWriteStall) {
          watchwrite(current, generation);
          return;
        }
        boost::system::error_code ignored;
        current->tcpsocket().cancel(ignored);
      }));
}

// The header block with `length` as the Content-Length value, into `out`.
void writehead(RecordStreambuf& out, std::string_view length) {
  const std::array<boost::asio::const_buffer, 3> parts{boost::asio::buffer(kHeadBeforeLength),
                                                       boost::asio::buffer(length),
                                                       boost::asio::buffer(kHeadAfterLength)};
  out.commit(boost::asio::buffer_copy(out.prepare(boost::asio::buffer_size(parts)), parts));
}

// Posted to the I/O thread by the responder; only ever moved, so the body is never copied.
struct ResponseWriter {
  WebSocket* server;
  boost::shared_ptr<tag_scoketbuf> record;
  std::uint64_t generation;
  std::string body;

  void operator()() {
    // Recycled since the responder was called, or a second response for one request.
    if (!record->current(generation) || record->phase != Phase::dispatched) return;
    server->beginresponse(*record, body);
    server->sendresponse(record, generation);
  }
};

}  // namespace

void WebSocket::requesthttpscoket(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                                  std::string& body) {
  // Called by the handler of a connection served straight from its accept, before the
  // handler has returned: that path sends the answer itself once it has. A second
  // answer is ignored, as the writer ignores one.
  if (io->get_executor().running_in_this_thread() && record.get() == inlinecall.record) {
    if (!inlinecall.answered) {
      inlinecall.body = std::move(body);
      inlinecall.answered = true;
    }
    body.clear();
    return;
  }
  boost::asio::post(*io, ResponseWriter{this, std::move(record), generation, std::move(body)});
  body.clear();
}

void WebSocket::beginresponse(tag_scoketbuf& record, std::string& body) {
  record.phase = Phase::responding;
  char digits[20];
  const char* lengthend = std::to_chars(digits, digits + sizeof digits, body.size()).ptr;
  const std::string_view length(digits, static_cast<std::size_t>(lengthend - digits));
  const std::size_t total = kHeadBeforeLength.size() + length.size() + kHeadAfterLength.size() + body.size();
  if (total < kResponseLimit) {
    // The body is sent from the record, where it moves; the header block is in sendbuf.
    record.sendbody = std::move(body);
    writehead(record.sendbuf, length);
  } else {
    writehead(record.sendbuf, "0");
    LOGID(INFO, logtext::kIdHttp) << logtext::kTooLongBody << body.size() << logtext::kTooLongBodyEnd << body;
  }
}

void WebSocket::sendresponse(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation) {
  if (record->sslstream) {
    const std::array<boost::asio::const_buffer, 2> response{record->sendbuf.data(),
                                                            boost::asio::buffer(record->sendbody)};
    boost::asio::async_write(*record->sslstream, response, NoteProgress{record.get()},
                             oncurrent(record->writemem, record, generation,
                                       // `stream` keeps a TLS stream alive for as long as its write is pending.
                                       [this, stream = record->sslstream](const auto& current,
                                                                          const boost::system::error_code& error,
                                                                          std::size_t) {
                                         httpwritecomplete(current, error);
                                       }));
    watchwrite(record, generation);
    return;
  }
  // A response usually fits the socket's send buffer whole. Sent here, the connection
  // closes at once, before the client has closed its own end: a close after the
  // client's would take over the client's half of the teardown as well (its time-wait
  // entry included), and a trip through the completion queue lets the client get
  // there first. What does not fit goes out the asynchronous way. The socket is
  // non-blocking from its accept on.
  boost::system::error_code failed;
  const std::array<boost::asio::const_buffer, 2> response{record->sendbuf.data(),
                                                          boost::asio::buffer(record->sendbody)};
  const std::size_t sent = record->socket->write_some(response, failed);
  if (!failed && sent == record->sendbuf.size() + record->sendbody.size()) {
    httpwritecomplete(record, failed);
    return;
  }
  sendrest(record, generation, failed ? 0 : sent);
}

void WebSocket::sendrest(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation,
                         std::size_t sent) {
  const std::size_t head = record->sendbuf.size();
  const std::size_t headsent = std::min(sent, head);
  const std::array<boost::asio::const_buffer, 2> rest{record->sendbuf.data() + headsent,
                                                      boost::asio::buffer(record->sendbody) + (sent - headsent)};
  boost::asio::async_write(*record->socket, rest, NoteProgress{record.get()},
                           oncurrent(record->writemem, record, generation,
                                     [this](const auto& current, const boost::system::error_code& error, std::size_t) {
                                       httpwritecomplete(current, error);
                                     }));
  watchwrite(record, generation);
}

void WebSocket::httpwritecomplete(boost::shared_ptr<tag_scoketbuf> record, const boost::system::error_code& error) {
  boost::system::error_code ignored;
  record->timer->cancel(ignored);  // the write watch
  // A written response ends gracefully: the connected socket moves to the closer and
  // the record keeps a fresh, closed one; a TLS stream goes whole, to send its closure
  // alert first, and the record takes a new stream when it is handed out again. A
  // failed write ends abortively, as any other end of a connection does.
  // The record is closed (its generation stepped) before the closer starts, so a
  // client that sees the end of its response and calls the responder again finds
  // the connection already gone.
  if (error) {
    httpsocketinsert(std::move(record));
    return;
  }
  // The close counts against the peer address from here on, in place of the record.
  const std::uint32_t address = record->ip;
  if (record->sslstream) {
    auto stream = std::move(record->sslstream);
    httpsocketinsert(std::move(record));
    closers.tlsclose(std::move(stream), address);
  } else {
    boost::asio::ip::tcp::socket connection = std::move(record->tcpsocket());
    httpsocketinsert(std::move(record));
    closers.lingeringclose(std::move(connection), address);
  }
}
