// Public interface of the embedded HTTP server.
//
// Calling order: webini once; addmsg once per handler, before webrun;
// respmsg whenever a sender is wanted; webrun once with a non-null arg;
// delweb once at the end, never from inside a handler.
#pragma once

// The library's version; CMake's project() takes it from these three lines.
#define TORVANE_VERSION_MAJOR 1
#define TORVANE_VERSION_MINOR 0
#define TORVANE_VERSION_PATCH 0
#define TORVANE_VERSION (TORVANE_VERSION_MAJOR * 10000 + TORVANE_VERSION_MINOR * 100 + TORVANE_VERSION_PATCH)

#include <functional>
#include <map>
#include <string>

#if defined(_WIN32) && defined(TORVANE_EXPORTS)
#define TORVANE_API __declspec(dllexport)
#elif defined(_WIN32)
#define TORVANE_API __declspec(dllimport)
#else
#define TORVANE_API __attribute__((visibility("default")))
#endif

namespace torvane {

// Called with the response body, from any thread; moves the body out of the string.
using Responder = std::function<void(std::string&)>;

// Gets a responder and the request's parameter map. Returns true when it has taken
// the request on (it will answer through the responder), false to have the
// connection closed without a response.
using RequestHandler =
    std::function<bool(std::function<void(std::string&)>, std::map<std::string, std::string>)>;

// Message, pointer to a second std::string, count: forwarded to the message queue.
using Sender = std::function<void(std::string&, void*, unsigned int)>;

TORVANE_API void* webini();
TORVANE_API void webrun(void* web, void* arg);
TORVANE_API void delweb(void* web);

template <class Handler>
void addmsg(void* web, Handler& handler);
template <class SenderType>
void respmsg(void* web, SenderType& sender);

extern template TORVANE_API void addmsg<RequestHandler>(void* web, RequestHandler& handler);
extern template TORVANE_API void respmsg<Sender>(void* web, Sender& sender);

}  // namespace torvane
