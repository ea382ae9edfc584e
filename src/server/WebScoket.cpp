// The server object: start-up, the I/O thread, shutdown, and the message-queue sender.
#include "WebScoket.hpp"

#include <chrono>
#include <filesystem>
#include <future>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/make_shared.hpp>
// GCC with the sanitizers sees an uninitialised optional<int> inside the ptree
// translator that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#pragma GCC diagnostic pop

#include "cpool.hpp"
#include "g3log.hpp"
#include "logtexts.hpp"
#include "filelogger.hpp"
#include "logworker.hpp"
#include "quenmor.hpp"
#include "socketbuf.hpp"

namespace {

constexpr auto kHandOverPoll = std::chrono::milliseconds(25);
constexpr std::uint64_t kSinkLimit = 20971520;
constexpr long kSslWorkarounds = boost::asio::ssl::context::default_workarounds;

constexpr char kConfigFile[] = "webcnf.ini";
constexpr char kPortKey[] = "web.port";
constexpr char kTrustedKey[] = "web.trusted_proxies";
constexpr char kCertFile[] = "server.crt";
constexpr char kKeyFile[] = "server.key";

// TLS 1.2 only with ECDHE key exchange and an AEAD cipher (the widely used
// "intermediate" profile); TLS 1.3 keeps OpenSSL's default suites. Security level 2
// wants keys of 112 bits' strength at least (RSA 2048) and no SHA-1 signatures.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr char kTls13Ciphers[] = TLS_DEFAULT_CIPHERSUITES;
constexpr int kTlsSecurityLevel = 2;

// The process's OpenSSL configuration is applied to a context when it is made, and
// may lower the versions, the suites and the security level; the server's own floor
// goes on top of it. Before the certificate is loaded, so a key too weak for the
// security level fails here, at start-up.
void settlsfloor(boost::asio::ssl::context& context) {
  SSL_CTX* handle = context.native_handle();
  SSL_CTX_set_security_level(handle, kTlsSecurityLevel);
  if (SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(handle, 0) != 1 ||  // 0: the highest the library has
      SSL_CTX_set_cipher_list(handle, kTls12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(handle, kTls13Ciphers) != 1) {
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(::ERR_get_error()), boost::asio::error::get_ssl_category()),
        "tls floor");
  }
}

}  // namespace

WebSocket::WebSocket() {
  // Logging first: a second live server fails here, before anything else is made.
  logworker = g3::LogWorker::createLogWorker();
  g3::initializeLogging(logworker.get());
  bool rotating = true;
  httpmsgsink = g3::addFileLogger(*logworker, "log", "httpdir", logtext::kIdHttp, rotating, kSinkLimit);
  msglogsink = g3::addFileLogger(*logworker, "log", "webscoket", logtext::kIdMsg, rotating, kSinkLimit);
  filedumpsink = g3::addFileLogger(*logworker, "filedump", "logdir", "", rotating, 0);
  raisedescriptorlimit();

  io = boost::make_shared<boost::asio::io_context>();
  work = boost::make_shared<boost::asio::io_context::work>(*io);
  trimtimer = boost::make_shared<boost::asio::steady_timer>(*io);

  usessl = false;
  if (std::filesystem::exists(kCertFile) && std::filesystem::exists(kKeyFile)) {
    usessl = true;
    sslcontext = boost::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::sslv23);
    sslcontext->set_options(kSslWorkarounds);
    settlsfloor(*sslcontext);
    sslcontext->use_certificate_chain_file(kCertFile);
    sslcontext->use_private_key_file(kKeyFile, boost::asio::ssl::context::pem);
  }

  life = std::make_shared<ServerLife>();
  life->server = this;

  iorunning = false;
  iothread = std::thread([this] { iothreadbody(); });
  iothread.detach();
  while (!iorunning) std::this_thread::sleep_for(kHandOverPoll);

  running = true;
  nexthandler = 0;
  port = 8000;
  // From here the I/O thread runs inside `io`: a failure must stop it before the
  // members it uses are unwound.
  try {
    pool = boost::make_shared<CPool>();
    msgqueue = quenmor::getmsgqueue();
    boost::property_tree::ptree config;
    try {
      boost::property_tree::read_ini(kConfigFile, config);
      port = config.get<int>(kPortKey);
    } catch (const std::exception&) {
      // No file, a bad file or no int at web.port: the port stays 8000.
    }
    try {
      // Optional; a list that does not parse keeps the loopback default.
      if (auto list = config.get_optional<std::string>(kTrustedKey)) trustedproxies.assign(*list);
    } catch (const std::exception&) {
    }
  } catch (...) {
    running = false;
    stopio();
    throw;
  }
}

WebSocket::~WebSocket() {
  // Responders still held by the host do nothing from here on.
  {
    std::lock_guard<std::mutex> guard(life->lock);
    life->server = nullptr;
  }
  running = false;
  // The listener is closed on the I/O thread, where the accept path also uses it.
  if (acceptor) {
    std::promise<void> closed;
    boost::asio::post(*io, [this, &closed] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
      closed.set_value();
    });
    closed.get_future().wait();
  }
  stopio();
  closespare();
  acceptor.reset();
  freebufs.clear();
  // Records that pending operations or responders still hold give up their sockets
  // and timers now, while `io` exists; what is left of them is plain memory.
  for (auto& weak : records) {
    if (auto record = weak.lock()) record->release();
  }
  records.clear();
  pool->release();
  // The members go in reverse order: `io` drops the handlers still queued (and the
  // records they hold), the log worker drains and removes its sinks, handlers last.
}

void WebSocket::iothreadbody() {
  iorunning = true;
  // A completion that lets an exception escape is logged and the loop goes on; run()
  // returns normally only once `io` has been stopped.
  for (;;) {
    try {
      io->run();
      break;
    } catch (const std::exception& error) {
      LOGID(INFO, logtext::kIdMsg) << logtext::kIoThreadCaught << error.what();
    } catch (...) {
      LOGID(INFO, logtext::kIdMsg) << logtext::kIoThreadCaught << logtext::kUnknownException;
    }
  }
  iorunning = false;
}

void WebSocket::stopio() {
  io->stop();
  while (iorunning) std::this_thread::sleep_for(kHandOverPoll);
}

void WebSocket::addhandler(const torvane::RequestHandler& handler) {
  std::lock_guard<std::mutex> guard(handlerslock);
  handlers.push_back(handler);
}

void WebSocket::sendqueuemsg(std::string& message, void* p, unsigned int n) {
  quenmor::msgqueuesend(msgqueue, message, *static_cast<std::string*>(p), static_cast<int>(n));
}
