// Connection records and their reset.
#include "server/socketbuf.hpp"

#include <new>

#include "server/nativesocket.hpp"

namespace {

// The abortive close: linger on with a time-out of 0, shut down both directions and
// close, so the peer gets a reset. A socket that is not open (its connection has gone
// to the graceful closer), or one the peer has already reset, is no error here; for a
// socket that is not open none of the three makes a system call.
void closesocket(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Empties `buffer` and moves its put area back to the start of the memory it holds.
// consume alone leaves the put area where the last use ended, so the next use runs
// into the end of that memory and grows it although nearly all of it is free; a
// record's second connection would then allocate its buffers once more. Asking for
// the whole capacity only moves the positions: the memory is there already.
template <class Streambuf>
void rewind(Streambuf& buffer) {
  buffer.consume(buffer.size());
  buffer.prepare(buffer.capacity());
}

// A streambuf has no way to give back memory it holds, so a grown one is replaced by
// a fresh one in place. The fresh one allocates its first 128 bytes; were even that
// to fail there would be no buffer left to stand in, hence noexcept.
template <class Streambuf>
void shrink(Streambuf& buffer) noexcept {
  if (buffer.capacity() <= tag_scoketbuf::kKeptBufferSize) return;
  buffer.~Streambuf();
  ::new (static_cast<void*>(&buffer)) Streambuf();
}

}  // namespace

tag_scoketbuf::tag_scoketbuf() {}

tag_scoketbuf::~tag_scoketbuf() { release(); }

void tag_scoketbuf::reset() {
  stepgeneration(Step::close);
  closenative();
  if (socket) closesocket(*socket);
  if (sslstream) {
    closesocket(sslstream->next_layer());
    // Operations still pending on it hold it until they complete.
    if (phase != Phase::idle) sslstream.reset();
  }
  rewind(sendbuf);
  rewind(recvbuf);
  sendbody = std::string();  // gives a large body's memory back, not just its length
  phase = Phase::idle;
}

void tag_scoketbuf::stepgeneration(Step step) {
  std::uint64_t next = generation.load(std::memory_order_relaxed) + 1;
  if (step == Step::close && next > kGenerationLimit) next = 0;
  generation.store(next, std::memory_order_release);
}

void tag_scoketbuf::shrinkbuffers() {
  shrink(sendbuf);
  shrink(recvbuf);
}

void tag_scoketbuf::release() {
  closenative();
  if (socket) {
    closesocket(*socket);
    socket.reset();
  }
  if (sslstream) {
    closesocket(sslstream->next_layer());
    sslstream.reset();
  }
  timer.reset();
}

boost::asio::ip::tcp::socket& tag_scoketbuf::tcpsocket() {
  return socket ? *socket : sslstream->next_layer();
}

bool tag_scoketbuf::handoff() {
#ifndef _WIN32
  if (fd < 0) return true;
  boost::system::error_code failed;
  tcpsocket().assign(boost::asio::ip::tcp::v4(), fd, failed);
  if (failed) return false;
  fd = -1;
#endif
  return true;
}

char* tag_scoketbuf::readbuffer() noexcept {
  // Left uninitialised: every read writes before anything reads it.
  if (!readbuf) readbuf.reset(new (std::nothrow) char[kReadSize]);
  return readbuf.get();
}

void tag_scoketbuf::closenative() {
#ifndef _WIN32
  if (fd >= 0) closeabortively(fd);
  fd = -1;
#endif
}
