// The TLS server handshake: between the socket options and the first read, so that
// every read and write of a TLS connection goes through an established session.
#include <boost/asio/ssl/stream.hpp>

#include "server/WebScoket.hpp"
#include "logcore/g3log.hpp"
#include "server/logtexts.hpp"
#include "server/socketbuf.hpp"

void WebSocket::starthandshake(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation) {
  record->phase = Phase::handshaking;
  // The handler holds the stream as well as the record: once the connection is closed
  // the record may take a fresh stream while this one still has its operation pending.
  // Closed meanwhile (by the request timer above all), it has nothing to do or to log.
  record->sslstream->async_handshake(
      boost::asio::ssl::stream_base::server,
      oncurrent(record->readmem, record, generation,
                [this, generation, stream = record->sslstream](const auto& current,
                                                               const boost::system::error_code& error) {
                  httphandshake(current, generation, error);
                }));
}

void WebSocket::httphandshake(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                              const boost::system::error_code& error) {
  if (error) {
    LOGID(INFO, logtext::kIdMsg) << logtext::kHandshakeErro << error.value() << logtext::kHandshakeReason
                                 << error.message();
    httpsocketinsert(std::move(record));
    return;
  }
  record->phase = Phase::reading;
  startread(record, generation);
}
