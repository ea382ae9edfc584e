// Read completions: the size limit, completeness and further reads, the parameter map,
// the round-robin dispatch and the responder handed to the host.
#include <charconv>

#include <boost/asio/read.hpp>

#include "server/WebScoket.hpp"
#include "http/clienttext.hpp"
#include "http/completeness.hpp"
#include "logcore/g3log.hpp"
#include "server/logtexts.hpp"
#include "server/socketbuf.hpp"

namespace {

// What a handler gets to answer with. It holds the server only through the shared
// liveness token, so a call after delweb finds the server gone and does nothing.
struct ResponderCall {
  std::shared_ptr<ServerLife> life;
  std::uint64_t generation;
  boost::shared_ptr<tag_scoketbuf> record;

  void operator()(std::string& body) const {
    std::lock_guard<std::mutex> guard(life->lock);
    if (life->server == nullptr) return;
    // An early exit: the writer repeats the test on the I/O thread, and that decides.
    if (!record->current(generation)) return;
    life->server->requesthttpscoket(record, generation, body);
  }
};

// Dotted decimal text of an IPv4 address in host byte order; what address_v4's
// to_string gives, without its trip through inet_ntop and sprintf.
std::string dottedquad(std::uint32_t address) {
  std::string text;
  text.reserve(15);  // within the string's own storage: no allocation
  for (int shift = 24; shift >= 0; shift -= 8) {
    char octet[3];
    char* end = std::to_chars(octet, octet + sizeof octet, (address >> shift) & 0xFFu).ptr;
    text.append(octet, static_cast<std::size_t>(end - octet));
    if (shift != 0) text += '.';
  }
  return text;
}

}  // namespace

void WebSocket::startread(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation) {
#ifndef _WIN32
  if (!record->sslstream) return waitandread(record, generation);
#endif
  char* const buffer = record->readbuffer();
  if (buffer == nullptr) {
    httpsocketinsert(record);
    return;
  }
  withstream(*record, [&](auto& stream) {
    // The handler holds the stream too: a closed record may take a fresh stream while
    // this read is still pending on the old one.
    boost::asio::async_read(stream, boost::asio::buffer(buffer, tag_scoketbuf::kReadSize),
                            boost::asio::transfer_at_least(1),
                            oncurrent(record->readmem, record, generation,
                                      [this, generation, stream = record->sslstream](
                                          const auto& current, const boost::system::error_code& error,
                                          std::size_t transferred) {
                                        readhttpscoket(current, generation, error, current->readbuf.get(),
                                                       transferred);
                                      }));
  });
}

#ifndef _WIN32
// A plain socket is read only once it has bytes, and then at once into the I/O thread's
// one read buffer: a connection that waits holds no read buffer of its own. (On
// Windows, Asio would wait through a select loop of its own, bounded in descriptors.)
void WebSocket::waitandread(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation) {
  record->socket->async_wait(
      boost::asio::ip::tcp::socket::wait_read,
      oncurrent(record->readmem, record, generation,
                [this, generation](const auto& current, const boost::system::error_code& waited) {
                  boost::system::error_code error = waited;
                  std::size_t transferred = 0;
                  if (!error) {
                    transferred = current->socket->read_some(
                        boost::asio::buffer(iobuffer.get(), tag_scoketbuf::kReadSize), error);
                  }
                  if (error == boost::asio::error::would_block) return waitandread(current, generation);
                  readhttpscoket(current, generation, error, iobuffer.get(), transferred);
                }));
}
#endif

void WebSocket::readhttpscoket(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                               const boost::system::error_code& error, const char* data,
                               std::size_t transferred) {
  using namespace logtext;
  if (transferred == 0 || error) {
    httpsocketinsert(record);
    LOGID(INFO, kIdHttp) << kEndTransferred << transferred << kErrorCode << error.value();
    return;
  }
  switch (takeread(record, data, transferred)) {
    case Completeness::complete:
      dispatch(record, generation);
      return;
    case Completeness::incomplete:
      startread(record, generation);
      LOGID(INFO, kIdHttp) << kContinueOk;
      return;
    case Completeness::rejected:
      return;
  }
}

Completeness WebSocket::takeread(const boost::shared_ptr<tag_scoketbuf>& record, const char* data,
                                std::size_t transferred) {
  using namespace logtext;
  if (!appendread(*record, data, transferred)) {
    httpsocketinsert(record);
    return Completeness::rejected;
  }

  // The test reads the receive buffer in place; the parse takes views into it too,
  // and the map copies only what it keeps.
  const auto received = record->recvbuf.data();
  const std::string_view strdata(static_cast<const char*>(received.data()), received.size());
  if (strdata.empty()) {
    httpsocketinsert(record);
    LOGID(INFO, kIdHttp) << kStrdataNull;
    return Completeness::rejected;
  }

  // A completeness test that fails (out of memory) ends the connection.
  CompletenessResult result;
  try {
    result = testcompleteness(strdata, requesthead);
  } catch (const std::exception&) {
    httpsocketinsert(record);
    LOGID(INFO, kIdHttp) << kEndErro;
    return Completeness::rejected;
  }
  switch (result.outcome) {
    case Completeness::complete:
      record->phase = Phase::dispatched;
      requestmalformed = result.malformed;
      makeparams(*record, strdata, result.chunked);
      break;
    case Completeness::incomplete:
      break;
    case Completeness::rejected:
      if (result.logcontenttype) {
        LOGID(INFO, kIdHttp) << kContentTypeErro << clienttext(result.contenttypeline);
      }
      httpsocketinsert(record);
      break;
  }
  return result.outcome;
}

bool WebSocket::appendread(tag_scoketbuf& record, const char* data, std::size_t transferred) {
  using namespace logtext;
  const std::size_t recvsizeold = record.recvbuf.size();
  if (transferred + recvsizeold > tag_scoketbuf::kReadSize) {
    LOGID(INFO, kIdHttp) << kTooLong << transferred << kRecvSizeOld << recvsizeold;
    return false;
  }
  const auto stored = record.recvbuf.sputn(data, static_cast<std::streamsize>(transferred));
  if (static_cast<std::size_t>(stored) != transferred) {
    LOGID(INFO, kIdHttp) << kRecvErro << stored << kTransferred << transferred;
    return false;
  }
  return true;
}

void WebSocket::makeparams(const tag_scoketbuf& record, std::string_view request, bool chunked) {
  params.clear();
  // The peer's address as the accept gave it; a peer gone meanwhile is found out by
  // the response's write.
  params.emplace("ipaddress", dottedquad(record.ip));
  try {
    if (!requestmalformed) {
      if (chunked) decodechunkedbody(request, requesthead, chunkedbody);
      parsehttpmsg(requesthead, &params, trustedproxies);
    }
  } catch (const std::exception&) {
    // An empty map: the dispatch closes the connection without a response.
    LOGID(INFO, logtext::kIdMsg) << logtext::kMsgErro;
    params.clear();
  }
}

void WebSocket::dispatch(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation) {
  torvane::RequestHandler* handler = nullptr;
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> guard(handlerslock);
    count = handlers.size();
    if (!params.empty() && count > 0) handler = &handlers[nexthandler];
  }
  bool taken = false;
  if (handler != nullptr) {
    torvane::Responder funmsg = ResponderCall{life, generation, record};
    // A handler that throws is treated like one that returns false.
    try {
      // The responder and the map go to the handler whole (a copy of the responder
      // would allocate); the next request builds a new map.
      taken = (*handler)(std::move(funmsg), std::move(params));
    } catch (const std::exception& thrown) {
      LOGID(INFO, logtext::kIdMsg) << logtext::kHandlerThrew << thrown.what();
    } catch (...) {
      LOGID(INFO, logtext::kIdMsg) << logtext::kHandlerThrew << logtext::kUnknownException;
    }
  }
  if (++nexthandler >= count) nexthandler = 0;
  // The close steps the generation, so a writer the handler posted before returning
  // false finds it changed and sends nothing.
  if (!taken) httpsocketinsert(record);
}
