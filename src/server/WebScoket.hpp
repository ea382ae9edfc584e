// The server object behind the opaque pointer of the exported functions.
// Everything but the constructor, the destructor, run, addhandler, sendqueuemsg and
// the responders runs on the one I/O thread, so the connection state takes no lock.
// Its members are spread over a few files: WebScoket.cpp (start-up, shutdown, the I/O
// thread), socketbuf.cpp (records and the free list), accept.cpp (listening,
// accepting, closing, the request timer), handshake.cpp (the TLS server handshake),
// readrequest.cpp (reads, completeness, dispatch, the responder) and response.cpp
// (the writer).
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
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/pool/pool_alloc.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "closer.hpp"
#include "completeness.hpp"
#include "httpmessage.hpp"
#include "parsehttp.hpp"
#include "torvane.h"
#include "trustedproxies.hpp"

namespace g3 {
class LogWorker;
class FileSinkHandle;
}  // namespace g3

class CPool;
struct tag_scoketbuf;

class WebSocket;

// Shared by the server and every responder it hands out. The server clears `server`
// under the lock as the first step of its shutdown, so a responder that outlives the
// server sees null and does nothing, and none is half-way through a call meanwhile.
struct ServerLife {
  std::mutex lock;
  WebSocket* server = nullptr;
};

class WebSocket {
 public:
  WebSocket();
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Enough idle records for a busy server's steady state; a burst beyond it does not
  // stay resident once it is over.
  static constexpr std::size_t kFreeListLimit = 256;

  // Host side.
  void run(void* arg);
  void sendqueuemsg(std::string& message, void* p, unsigned int n);
  void addhandler(const torvane::RequestHandler& handler);

  // Records and the free list.
  boost::shared_ptr<tag_scoketbuf> makesocketbuf();  // a new record with generation 0
  boost::shared_ptr<tag_scoketbuf> getsocketbuf();
  void putsocketbuf(boost::shared_ptr<tag_scoketbuf> record);
  // After records were shed: hands the memory they leave back to the system.
  void scheduletrim();

  // Closing and the request timer.
  void httpsocketinsert(boost::shared_ptr<tag_scoketbuf> record);
  void httptimeout(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                   boost::system::error_code error);

  // Accepting.
  void httpaccept(boost::shared_ptr<tag_scoketbuf> record, boost::system::error_code error);
  // False when keep-alive cannot be set; the connection is then dropped.
  bool setsocketoption(boost::shared_ptr<tag_scoketbuf> record);
  void startaccept(const boost::shared_ptr<tag_scoketbuf>& record);
  // Descriptors, POSIX only (nothing on Windows): start-up raises the soft limit to the
  // hard one; listening opens the spare, which an accept that ran out of descriptors
  // gives up for a moment to refuse the connections waiting (see refusewaiting).
  void raisedescriptorlimit();
  void openspare();
  void closespare();
  void refusewaiting();

  // TLS mode: the server handshake between the socket options and the first read.
  void starthandshake(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation);
  void httphandshake(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                     const boost::system::error_code& error);

  // Reading, completeness and dispatch.
  void readhttpscoket(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                      const boost::system::error_code& error, std::size_t transferred);
  // Complete: `requesthead` holds the head. Incomplete: the next read is pending.
  // Rejected: the connection is closed.
  Completeness httpdatacompeletrecv(std::string_view request, bool* chunked, boost::shared_ptr<tag_scoketbuf> record,
                                    std::uint64_t generation);
  void startread(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation);
  void dispatch(const boost::shared_ptr<tag_scoketbuf>& record, std::uint64_t generation);

  // Responding.
  void requesthttpscoket(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                         std::string& body);
  void httpwritecomplete(boost::shared_ptr<tag_scoketbuf> record, std::uint64_t generation,
                         const boost::system::error_code& error, std::uint32_t written);

  // Start-up and shutdown helpers.
  void iothreadbody();
  void stopio();  // stops `io` and waits until the I/O thread has left its loop

  // Fields, in the order of the design; destruction runs in reverse.
  // A deque: appending never moves the handlers already in it, so the dispatch can
  // call one outside `handlerslock` while addmsg appends another.
  std::deque<torvane::RequestHandler> handlers;
  void* runarg = nullptr;
  void* msgqueue = nullptr;
  std::unique_ptr<g3::LogWorker> logworker;
  std::unique_ptr<g3::FileSinkHandle> httpmsgsink;
  std::unique_ptr<g3::FileSinkHandle> msglogsink;
  std::unique_ptr<g3::FileSinkHandle> filedumpsink;
  boost::shared_ptr<CPool> pool;
  std::deque<boost::shared_ptr<tag_scoketbuf>> freebufs;
  // Graceful closes under way, by peer address. Before `io`: the closes that `io`
  // drops at its destruction take themselves off these lists.
  Closers closers;
  std::atomic<bool> iorunning{false};
  std::thread iothread;
  boost::shared_ptr<boost::asio::io_context> io;
  boost::shared_ptr<boost::asio::io_context::work> work;
  boost::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  // Spaces out the attempts after a failed accept (see httpaccept).
  boost::shared_ptr<boost::asio::steady_timer> acceptpause;
  // Hands shed records' memory back (see scheduletrim); `trimpending` while armed.
  boost::shared_ptr<boost::asio::steady_timer> trimtimer;
  bool trimpending = false;
  bool usessl = false;
  // The listener carries the socket options, and accepted sockets inherit them.
  bool listeneroptions = false;
  int sparefd = -1;  // an open descriptor held in reserve; I/O thread once listening
  boost::shared_ptr<boost::asio::ssl::context> sslcontext;
  // Its nodes come from a recycling pool: an address's entry comes and goes with its
  // connections, and that must not cost an allocation each time.
  std::unordered_map<std::uint32_t, std::int64_t, std::hash<std::uint32_t>,
                     std::equal_to<std::uint32_t>,
                     boost::fast_pool_allocator<std::pair<const std::uint32_t, std::int64_t>>>
      ipcount;
  ParamMap params;
  // The head of the request being completed, read once by the completeness test and
  // then parsed; a chunked body is decoded into `chunkedbody`. I/O thread only.
  httpparse::HttpMessage requesthead;
  bool requestmalformed = false;
  std::string chunkedbody;
  std::uint32_t nexthandler = 0;
  int port = 8000;
  std::atomic<bool> running{false};
  // Peers whose "cf-connecting-ip" is honoured; "web.trusted_proxies" replaces the default.
  TrustedProxies trustedproxies;

  // addmsg appends under this lock, and the dispatch takes it to read the count and
  // pick its handler, so a handler registered while the server listens is safe.
  std::mutex handlerslock;
  std::shared_ptr<ServerLife> life;
  // Every record made, so that shutdown can release the ones a host still holds.
  // Written by makesocketbuf (host thread in the first run, I/O thread afterwards,
  // never both at once) and read by the destructor after the I/O thread has stopped.
  std::vector<boost::weak_ptr<tag_scoketbuf>> records;
  // The free-list bound; a field so tests can check the rule with a small number.
  std::size_t freebufslimit = kFreeListLimit;
};
