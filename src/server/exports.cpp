// The five functions that leave libtorvane.so; everything else stays hidden.
#include "torvane.h"

#include "server/WebScoket.hpp"

namespace {

// A named type of internal linkage rather than a lambda: a lambda inside the exported
// template would export its type information too. It holds the server through the
// liveness token, so a call after delweb does nothing, as a responder's does.
struct QueueSender {
  std::shared_ptr<ServerLife> life;
  void operator()(std::string& message, void* p, unsigned int n) const {
    std::lock_guard<std::mutex> guard(life->lock);
    if (life->server != nullptr) life->server->sendqueuemsg(message, p, n);
  }
};

}  // namespace

namespace torvane {

void* webini() { return new WebSocket(); }

void webrun(void* web, void* arg) {
  if (web != nullptr && arg != nullptr) static_cast<WebSocket*>(web)->run(arg);
}

void delweb(void* web) {
  if (web != nullptr) delete static_cast<WebSocket*>(web);
}

template <class Handler>
void addmsg(void* web, Handler& handler) {
  static_cast<WebSocket*>(web)->addhandler(handler);
}

template <class SenderType>
void respmsg(void* web, SenderType& sender) {
  sender = QueueSender{static_cast<WebSocket*>(web)->liveness()};
}

template TORVANE_API void addmsg<RequestHandler>(void* web, RequestHandler& handler);
template TORVANE_API void respmsg<Sender>(void* web, Sender& sender);

}  // namespace torvane
