// The TLS server handshake: between the socket options and the first read, so that
// every read and write of a TLS connection goes through an established session.
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "WebScoket.hpp"
#include "g3log.hpp"
#include "logtexts.hpp"
#include "socketbuf.hpp"

void WebSocket::starthandshake(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation) {
  record->tlsused = true;
  // The handler holds the stream as well as the record: once the connection is closed
  // the record may take a fresh stream while this one still has its operation pending.
  record->sslstream->async_handshake(
      boost::asio::ssl::stream_base::server,
      boost::asio::bind_allocator(
          SlotAllocator<void>(&record->readmem),
          [this, record, generation, stream = record->sslstream](const boost::system::error_code& error) {
            httphandshake(record, generation, error);
          }));
}

void WebSocket::httphandshake(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                              const boost::system::error_code& error) {
  // Closed meanwhile, by the request timer above all: nothing more to do or to log.
  if (record->generation.load(std::memory_order_relaxed) != generation) return;
  if (error) {
    LOGID(INFO, logtext::kIdMsg) << logtext::kHandshakeErro << error.value() << logtext::kHandshakeReason
                                 << error.message();
    httpsocketinsert(std::move(record));
    return;
  }
  startread(record, generation);
}
