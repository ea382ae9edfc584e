// The server object behind the opaque pointer of the exported functions.
// Everything but the constructor, the destructor, run, addhandler, sendqueuemsg and
// the responders runs on the one I/O thread, so the connection state takes no lock.
// Its members are spread over a few files: WebScoket.cpp (start-up, shutdown),
// accept.cpp (listening, accepting, closing, the request timer), handshake.cpp (the TLS
// server handshake), readrequest.cpp (reads, completeness, dispatch, the responder)
// and response.cpp (the writer). The parts it owns have files of their own: the
// records and their pool (socketbuf, recordpool), the I/O thread (iothread), the
// graceful closes (closer).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/pool/pool_alloc.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "server/closer.hpp"
#include "server/handlermemory.hpp"
#include "server/iothread.hpp"
#include "server/recordpool.hpp"
#include "http/completeness.hpp"
#include "httpparse/httpmessage.hpp"
#include "http/parsehttp.hpp"
#include "torvane.h"
#include "http/trustedproxies.hpp"

namespace g3 {
class LogWorker;
class FileSinkHandle;
}  // namespace g3

class CPool;

class WebSocket;

// Shared by the server and every responder it hands out. The server clears `server`
// under the lock as the first step of its shutdown, so a responder that outlives the
// server sees null and does nothing, and none is half-way through a call meanwhile.
struct ServerLife {
  std::mutex lock;
  WebSocket* server = nullptr;
};

// The logger the server binds and the three file sinks it attaches; made first, so
// that a second live server fails before anything else is made.
struct ServerLogging {
  ServerLogging();
  std::unique_ptr<g3::LogWorker> worker;
  // Before the worker goes, its sinks are drained and removed; the handles go first.
  std::unique_ptr<g3::FileSinkHandle> httpmsgsink;
  std::unique_ptr<g3::FileSinkHandle> msglogsink;
  std::unique_ptr<g3::FileSinkHandle> filedumpsink;
};

// The listening socket and what the accept path keeps beside it. Made by webrun on the
// caller's thread; closed on the I/O thread, where the accept path uses it, when it goes.
struct Listener {
  explicit Listener(boost::asio::io_context& io) : io(io), pause(io) {}
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  boost::asio::io_context& io;
  boost::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  // Spaces out the attempts after a failed accept (see acceptfailed).
  boost::asio::steady_timer pause;
  // The listener carries the socket options, and accepted sockets inherit them.
  bool inheritsoptions = false;

  // An open descriptor held in reserve (POSIX; nothing on Windows), which an accept
  // that ran out of descriptors gives up for a moment (see refusewaiting). I/O thread
  // once listening.
  void openspare();
  void closespare();
  int sparefd = -1;
};

class WebSocket {
 public:
  WebSocket();
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  static constexpr std::size_t kFreeListLimit = RecordPool::kIdleLimit;

  // Host side.
  void run(void* arg);
  void sendqueuemsg(std::string& message, void* p, unsigned int n);
  void addhandler(const torvane::RequestHandler& handler);

  // Records: taken from the pool for a use, given back when it ends.
  boost::shared_ptr<tag_scoketbuf> getsocketbuf() { return records.take(); }
  void putsocketbuf(boost::shared_ptr<tag_scoketbuf> record) { records.give(std::move(record)); }

  // Closing and the request timer.
  void httpsocketinsert(boost::shared_ptr<tag_scoketbuf> record);
  void httptimeout(boost::shared_ptr<tag_scoketbuf> record);

  // Accepting. POSIX: the listener is waited on, and each time it is ready the accept
  // loop takes what is waiting (accept4) into records. Windows: an accept is pending
  // with a record taken for it.
  void startaccept();
#ifndef _WIN32
  void httpaccept(const boost::system::error_code& error);
#else
  void httpaccept(boost::shared_ptr<tag_scoketbuf> record, const boost::system::error_code& error);
#endif
  // A failed accept: logged, then a pause before the next (see refusewaiting).
  void acceptfailed(const boost::system::error_code& error);
  // Room under the per-address limit for one more connection from `address`, ending
  // its oldest close under way if need be; false when the connection is refused.
  bool makeroom(std::uint32_t address);
  // An accepted connection from `address`: counted and served, or dropped when its
  // socket options cannot be set.
  void serve(const boost::shared_ptr<tag_scoketbuf>& record, std::uint32_t address);
  // False when keep-alive cannot be set; the connection is then dropped.
  bool setsocketoption(tag_scoketbuf& record);
  // Gives the connection to the record's Asio socket or stream (tag_scoketbuf::handoff)
  // and tells Asio a plain socket is non-blocking; false when either fails.
  bool toasio(tag_scoketbuf& record);
  // The usual path: the connection is Asio's, the request timer runs, the first read
  // (or the handshake) is pending. False when any step fails; the caller closes.
  bool startserving(const boost::shared_ptr<tag_scoketbuf>& record);
#ifndef _WIN32
  // A plain connection straight from its accept (fastpath.cpp).
  void serveinline(const boost::shared_ptr<tag_scoketbuf>& record);
  void sendinline(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation);
#endif

  // TLS mode: the server handshake between the socket options and the first read.
  void starthandshake(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation);
  void httphandshake(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                     const boost::system::error_code& error);

  // Reading, completeness and dispatch.
  // A read's completion: `transferred` bytes at `data`.
  void readhttpscoket(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                      const boost::system::error_code& error, const char* data, std::size_t transferred);
  // The `transferred` bytes just read, added to the request and tested. Complete: the
  // parameter map is made, ready for the dispatch. Rejected: closed (and logged).
  // Incomplete: the caller reads on.
  Completeness takeread(const boost::shared_ptr<tag_scoketbuf>& record, const char* data, std::size_t transferred);
  void startread(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation);
#ifndef _WIN32
  void waitandread(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation);
#endif
  // Appends the read's bytes to the request; false (logged) past the request limit.
  bool appendread(tag_scoketbuf& record, const char* data, std::size_t transferred);
  // The parameter map of a complete request, into `params`; empty when the parse failed.
  void makeparams(const tag_scoketbuf& record, std::string_view request, bool chunked);
  void dispatch(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation);

  // Responding.
  void requesthttpscoket(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                         std::string& body);
  // The response's header block into sendbuf and `body` into sendbody.
  void beginresponse(tag_scoketbuf& record, std::string& body);
  // Sends the response begun through the record's stream; sendrest, once `sent`
  // bytes of it went out already.
  void sendresponse(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation);
  void sendrest(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation, std::size_t sent);
  void httpwritecomplete(boost::shared_ptr<tag_scoketbuf> record, const boost::system::error_code& error);

  // The token responders and senders hold the server by.
  std::shared_ptr<ServerLife> liveness() const { return life; }

  // What tests and the fixtures look at.
  boost::asio::io_context& iocontext() { return *io; }
  bool iolooprunning() const { return iothread.inloop(); }
  bool accepting() const { return running; }
  bool listening() const { return static_cast<bool>(listener.acceptor); }
  unsigned short listeningport() const { return listener.acceptor->local_endpoint().port(); }
  int configuredport() const { return port; }
  void* runargument() const { return runarg; }
  bool tls() const { return usessl; }
  bool hastlscontext() const { return static_cast<bool>(sslcontext); }
  const TrustedProxies& trusted() const { return trustedproxies; }
  RecordPool& recordpool() { return records; }
  // I/O thread: open connections from `address`, and the addresses with any.
  std::int64_t openconnections(std::uint32_t address) const;
  std::size_t openaddresses() const { return ipcount.size(); }
  std::int64_t closesunderway(std::uint32_t address) const { return closers.count(address); }
  std::uint32_t nexthandlerindex() const { return nexthandler; }

 private:
  // "webcnf.ini": the port and the trusted proxies. A value that cannot be used is
  // logged once and keeps its default; no file at all is no error.
  void readconfig();
  // Descriptors, POSIX only (nothing on Windows): start-up raises the soft limit to the
  // hard one; an accept that ran out of descriptors gives the listener's spare up for
  // a moment to refuse the connections waiting.
  void raisedescriptorlimit();
  void refusewaiting();

  // The members are made in this order and go in reverse, and the order is the
  // shutdown: the listener is closed (on the I/O thread), the I/O thread stops and is
  // joined, the records still alive give up their sockets while `io` exists, `io`
  // drops the handlers still queued, the graceful closes that go with them take
  // themselves off their lists, the sinks drain, the handlers go last.

  // A deque: appending never moves the handlers already in it, so the dispatch can
  // call one outside `handlerslock` while addmsg appends another. addmsg appends under
  // the lock, and the dispatch takes it to read the count and pick its handler.
  std::mutex handlerslock;
  std::deque<torvane::RequestHandler> handlers;
  void* runarg = nullptr;
  void* msgqueue = nullptr;
  ServerLogging logging;
  boost::shared_ptr<CPool> pool;
  // Graceful closes under way, by peer address.
  Closers closers;
  boost::shared_ptr<boost::asio::io_context> io;
  // Made when both TLS files exist; null in plain mode.
  boost::shared_ptr<boost::asio::ssl::context> sslcontext;
  bool usessl = false;
  RecordPool records;

  // I/O thread state, made before the thread and gone only once it has been joined.
  // The map's nodes come from a recycling pool: an address's entry comes and goes with
  // its connections, and that must not cost an allocation each time.
  std::unordered_map<std::uint32_t, std::int64_t, std::hash<std::uint32_t>,
                     std::equal_to<std::uint32_t>,
                     boost::fast_pool_allocator<std::pair<const std::uint32_t, std::int64_t>>>
      ipcount;
  ParamMap params;
  // What plain connections are read into, one at a time (POSIX; TLS connections and
  // those on Windows read into their record's buffer); appendread copies it out.
  std::unique_ptr<char[]> iobuffer{new char[tag_scoketbuf::kReadSize]};
  // The head of the request being completed, read once by the completeness test and
  // then parsed; a chunked body is decoded into `chunkedbody`.
  httpparse::HttpMessage requesthead;
  bool requestmalformed = false;
  std::string chunkedbody;
  std::uint32_t nexthandler = 0;
  // The record whose handler is being called straight from its accept, and its answer
  // when the handler gave it before returning (fastpath.cpp).
  struct InlineCall {
    const tag_scoketbuf* record = nullptr;
    bool answered = false;
    std::string body;
  } inlinecall;
  int port = 8000;
  // Peers whose "cf-connecting-ip" is honoured; "web.trusted_proxies" replaces the default.
  TrustedProxies trustedproxies;
  std::atomic<bool> running{false};
  // Revoked first at shutdown: responders the host still holds do nothing from then on.
  std::shared_ptr<ServerLife> life;

  IoThread iothread;
  // Last: it goes first, closed on the I/O thread while that still runs.
  Listener listener;
};
