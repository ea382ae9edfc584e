// A host as a user writes one, built against the installed package: it starts the
// server on a free loopback port, asks it one question and checks the answer, and
// sends one message through the queue sender and reads it back from quenmor.
#include "torvane.h"

#include "quenmor/quenmor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

// The PACKAGE_ numbers have to be defined for the compile. Any of the three differing from the
// header stops the build, so no mismatched program gets to run.
static_assert(TORVANE_VERSION_MAJOR == PACKAGE_MAJOR && TORVANE_VERSION_MINOR == PACKAGE_MINOR &&
                  TORVANE_VERSION_PATCH == PACKAGE_PATCH,
              "torvane.h and the package disagree on the version");

namespace {

// Takes the port in host byte order and converts it, since socket calls expect network order. Port
// 0 leaves the choice to bind.
sockaddr_in loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port nobody listens on: one the system picks for a socket that is then closed.
unsigned short freeport() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // The order matters: getsockname runs only once bind has succeeded, and it overwrites the 0 in
  // address with the port the system picked, which the return below reads.
  if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("probe");
    return 0;
  }
  ::close(probe);
  return ntohs(address.sin_port);
}

// Sends `request` and reads until the server closes; empty on any failure.
std::string ask(unsigned short port, const std::string& request) {
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  if (client < 0) return {};
  // The limit applies to each recv, not to the whole exchange. A recv that times out returns -1,
  // which ends the loop as a close does, keeping what has arrived so far.
  const timeval limit{10, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const sockaddr_in address = loopback(port);
  std::string answer;
  // A send that takes fewer bytes than the request counts as failed, so nothing is read and the
  // answer stays empty.
  if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(client, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(client, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(client);
  return answer;
}

}  // namespace

int main() {
  const unsigned short port = freeport();
  if (port == 0) return 1;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before webini() runs.
  std::ofstream("webcnf.ini") << "[web]\nport=" << port << "\n";

  // Once webini() has returned, every way out of main passes this handle to delweb exactly once.
  void* web = nullptr;
  try {
    web = torvane::webini();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "consumer: webini: %s\n", error.what());
    return 1;
  }
  // A parameter missing from the map becomes an empty string through operator[] instead of an
  // error.
  torvane::RequestHandler handler = [](torvane::Responder respond, std::map<std::string, std::string> params) {
    std::string body = "{\"path\":\"" + params["path_key"] + "\",\"name\":\"" + params["name"] + "\"}";
    respond(body);
    return true;
  };
  torvane::addmsg(web, handler);

  torvane::Sender send;
  torvane::respmsg(web, send);
  std::string message = "hello";
  std::string data = "queue";
  send(message, &data, 3);
  // The message went out through send but is read straight from quenmor's process-wide queue,
  // which shows that both use the same one. An empty result is tested before its fields are
  // touched.
  const auto entry = quenmor::msgqueuereceive(quenmor::getmsgqueue());
  if (!entry || entry->message != "hello" || entry->data != "queue" || entry->count != 3) {
    std::fprintf(stderr, "consumer: the queue did not hold the message sent\n");
    torvane::delweb(web);
    return 1;
  }

  int arg = 0;
  try {
    torvane::webrun(web, &arg);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "consumer: webrun on port %u: %s\n", port, error.what());
    torvane::delweb(web);
    return 1;
  }

  const std::string answer = ask(port, "GET /hello?name=package HTTP/1.0\r\n\r\n");
  torvane::delweb(web);

  const std::string body = "{\"path\":\"/hello\",\"name\":\"package\"}";
  // The status line must come first, the length must match exactly and the body must end the
  // answer. Here the body has 34 bytes; the line breaks around the header keep 340 from matching.
  // The size test comes before the subtraction, which would otherwise wrap around on a short
  // answer.
  const bool good = answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 &&
                    answer.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") != std::string::npos &&
                    answer.size() > body.size() && answer.compare(answer.size() - body.size(), body.size(), body) == 0;
  if (!good) {
    std::fprintf(stderr, "consumer: unexpected answer:\n%s\n", answer.c_str());
    return 1;
  }
  std::printf("consumer: torvane %d.%d.%d answered %s\n", TORVANE_VERSION_MAJOR, TORVANE_VERSION_MINOR,
              TORVANE_VERSION_PATCH, body.c_str());
  return 0;
}
