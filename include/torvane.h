// Public interface of the embedded HTTP server.
//
// Calling order: webini once; addmsg once per handler, before webrun;
// respmsg whenever a sender is wanted; webrun once with a non-null arg;
// delweb once at the end, never from inside a handler.
//
// Threads: every accept, read, timer, handler call and response write runs on the one
// I/O thread that webini starts. Handlers run there, one at a time, so a handler that
// blocks (on a lock, a database, a sleep) stalls the whole server: no other connection
// is accepted, read, answered or timed out until it returns. A handler that has slow
// work to do returns true at once and answers later, from a thread of its own, through
// the responder. webini, addmsg, respmsg, webrun and delweb are called from host threads.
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

// Answers one request: called with the response body, which it moves out of the
// string (the caller's string is left empty). Call it once, from any thread, at once
// inside the handler or later; it queues the write to the I/O thread and does not wait
// for it. The body goes out as an "HTTP/1.0 200 OK" JSON response, and the connection
// is closed after it. Calls that come too late do nothing: a second call for the same
// request, a call after the server closed the connection (the handler returned false
// or threw) and any call after delweb, including one that runs while delweb does.
// Copies of a responder may outlive the server.
using Responder = std::function<void(std::string&)>;

// Gets a responder and a copy of the request's parameter map; runs on the I/O thread
// and must not block (see above). Returns true when it has taken the request on (it, or
// a thread it hands the responder to, will answer), false to have the connection closed
// without a response. A handler that throws counts as one that returned false. A
// request taken on keeps its connection open until the responder is called.
using RequestHandler =
    std::function<bool(std::function<void(std::string&)>, std::map<std::string, std::string>)>;

// Message, pointer to a second std::string, count: forwarded to the sibling library's
// message queue (quenmor::msgqueuesend). Thread-safe; valid until delweb.
using Sender = std::function<void(std::string&, void*, unsigned int)>;

// Creates the server and returns it as an opaque pointer for the other functions.
// Works in the working directory: makes the log directories httpdir/, webscoket/ and
// logdir/, reads the port from webcnf.ini ([web] port=, 8000 when the file, the key or
// its value is missing or bad), sets up TLS when both server.crt and server.key exist,
// starts the I/O thread, and (POSIX) raises the soft open-file limit to the hard limit.
// Throws, with nothing left running:
//   std::logic_error            another server is live (the first one keeps working);
//   boost::system::system_error server.crt or server.key cannot be read or used (an
//                               empty or mismatched key, one below OpenSSL's security
//                               level 2, such as RSA under 2048 bits);
//   std::filesystem::filesystem_error or std::runtime_error  a log directory or file
//                               cannot be made.
TORVANE_API void* webini();

// Starts listening on 0.0.0.0 and the configured port (its low 16 bits), with address
// reuse, on the calling thread, and returns once the listener is open. Does nothing
// when `web` or `arg` is null. Throws boost::system::system_error when the listener
// cannot be opened, set up, bound or put to listen: what() names the address and port,
// then the step ("open", "set_option", "bind", "listen") and the system's reason, e.g.
// "0.0.0.0:8000 bind: Address already in use". The server is left as it was and still
// needs delweb.
TORVANE_API void webrun(void* web, void* arg);

// Stops and destroys the server: no further connection is accepted, open connections
// are dropped without a response, the I/O thread has left its loop when it returns,
// the log files are written out and closed, and the handlers are destroyed. From then
// on responders and Senders from respmsg do nothing. Never
// call it from a handler (it waits for the I/O thread). Does nothing for null.
TORVANE_API void delweb(void* web);

// Adds a handler; requests go to the handlers in turn, round robin. Call it before
// webrun. Exported for Handler = RequestHandler only.
template <class Handler>
void addmsg(void* web, Handler& handler);

// Sets `sender` to a function that forwards to the message queue (see Sender).
// Exported for SenderType = Sender only.
template <class SenderType>
void respmsg(void* web, SenderType& sender);

extern template TORVANE_API void addmsg<RequestHandler>(void* web, RequestHandler& handler);
extern template TORVANE_API void respmsg<Sender>(void* web, Sender& sender);

}  // namespace torvane
