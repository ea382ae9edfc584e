// The server object: start-up, the I/O thread, shutdown, and the message-queue sender.
#include "server/WebScoket.hpp"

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

#include "http/clienttext.hpp"
#include "server/cpool.hpp"
#include "logcore/g3log.hpp"
#include "server/logtexts.hpp"
#include "logsink/filelogger.hpp"
#include "logcore/logworker.hpp"
#include "quenmor/quenmor.hpp"
#include "server/socketbuf.hpp"

namespace {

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

// Both TLS files in the working directory: a context with the server's floor, its
// certificate chain and its key (unreadable files throw from webini). Null otherwise.
boost::shared_ptr<boost::asio::ssl::context> maketlscontext() {
  if (!std::filesystem::exists(kCertFile) || !std::filesystem::exists(kKeyFile)) return {};
  auto context = boost::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::sslv23);
  context->set_options(kSslWorkarounds);
  settlsfloor(*context);
  // The chain sent is the chain file as it stands. Left on, OpenSSL would build a chain
  // from the context's certificate store at every handshake of a file without
  // intermediates, and that store is empty: the work finds nothing to add.
  SSL_CTX_set_mode(context->native_handle(), SSL_MODE_NO_AUTO_CHAIN);
  context->use_certificate_chain_file(kCertFile);
  context->use_private_key_file(kKeyFile, boost::asio::ssl::context::pem);
  return context;
}

}  // namespace

ServerLogging::ServerLogging() : worker(g3::LogWorker::createLogWorker()) {
  g3::initializeLogging(worker.get());
  bool rotating = true;
  httpmsgsink = g3::addFileLogger(*worker, "log", "httpdir", logtext::kIdHttp, rotating, kSinkLimit);
  msglogsink = g3::addFileLogger(*worker, "log", "webscoket", logtext::kIdMsg, rotating, kSinkLimit);
  filedumpsink = g3::addFileLogger(*worker, "filedump", "logdir", "", rotating, 0);
}

Listener::~Listener() {
  if (!acceptor) return;
  std::promise<void> closed;
  boost::asio::post(io, [this, &closed] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
  closespare();
}

WebSocket::WebSocket()
    : pool(boost::make_shared<CPool>()),
      io(boost::make_shared<boost::asio::io_context>()),
      sslcontext(maketlscontext()),
      usessl(static_cast<bool>(sslcontext)),
      records(*io, sslcontext.get()),
      life(std::make_shared<ServerLife>()),
      iothread(*io),
      listener(*io) {
  raisedescriptorlimit();
  life->server = this;
  running = true;
  msgqueue = quenmor::getmsgqueue();
  readconfig();
}

void WebSocket::readconfig() {
  if (!std::filesystem::exists(kConfigFile)) return;  // every setting keeps its default
  boost::property_tree::ptree config;
  try {
    boost::property_tree::read_ini(kConfigFile, config);
  } catch (const std::exception& error) {
    LOGID(INFO, logtext::kIdMsg) << logtext::kConfigErro << kConfigFile << ' ' << error.what();
    return;
  }
  if (const auto value = config.get_optional<std::string>(kPortKey)) {
    try {
      port = config.get<int>(kPortKey);
    } catch (const std::exception&) {
      LOGID(INFO, logtext::kIdMsg) << logtext::kConfigErro << kPortKey << " not a number: " << clienttext(*value);
    }
  }
  if (const auto list = config.get_optional<std::string>(kTrustedKey)) {
    // A list that does not parse keeps the loopback default.
    if (!trustedproxies.assign(*list)) {
      LOGID(INFO, logtext::kIdMsg) << logtext::kConfigErro << kTrustedKey << " not a list of addresses: "
                                   << clienttext(*list);
    }
  }
}

WebSocket::~WebSocket() {
  // Responders still held by the host do nothing from here on, and a failed accept
  // ends the accept chain quietly. The owners then go in the order of the members.
  {
    std::lock_guard<std::mutex> guard(life->lock);
    life->server = nullptr;
  }
  running = false;
}

void WebSocket::addhandler(const torvane::RequestHandler& handler) {
  std::lock_guard<std::mutex> guard(handlerslock);
  handlers.push_back(handler);
}

void WebSocket::sendqueuemsg(std::string& message, void* p, unsigned int n) {
  quenmor::msgqueuesend(msgqueue, message, *static_cast<std::string*>(p), static_cast<int>(n));
}

std::int64_t WebSocket::openconnections(std::uint32_t address) const {
  const auto found = ipcount.find(address);
  return found == ipcount.end() ? 0 : found->second;
}
