// The example host: serves in its working directory ("webcnf.ini" there gives the
// port, 8000 by default) and answers every request at once with its parameter map as
// a JSON object. Ctrl-C (SIGINT) or SIGTERM shuts it down cleanly.
#include <csignal>
#include <iostream>
#include <map>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json.hpp>

#include "torvane.h"

namespace {

// Boost.JSON escapes whatever bytes the request carried.
std::string asjson(const std::map<std::string, std::string>& params) {
  boost::json::object object;
  for (const auto& [key, value] : params) object[key] = value;
  return boost::json::serialize(object);
}

}  // namespace

int main() {
  void* web = nullptr;
  try {
    web = torvane::webini();
  } catch (const std::exception& error) {
    std::cerr << "torvane-host: cannot start: " << error.what() << '\n';
    return 1;
  }

  // Installed after webini: binding the logger installs its own SIGTERM handler,
  // which this replaces with a clean shutdown.
  boost::asio::io_context signals;
  boost::asio::signal_set stop(signals, SIGINT, SIGTERM);
  stop.async_wait([](const boost::system::error_code&, int) {});

  torvane::RequestHandler handler = [](torvane::Responder respond,
                                       std::map<std::string, std::string> params) {
    std::string body = asjson(params);
    respond(body);
    return true;
  };
  torvane::addmsg(web, handler);

  int arg = 0;
  try {
    torvane::webrun(web, &arg);
  } catch (const std::exception& error) {
    std::cerr << "torvane-host: cannot listen: " << error.what() << '\n';
    torvane::delweb(web);
    return 1;
  }
  std::cerr << "torvane-host: serving; Ctrl-C stops\n";
  signals.run();  // returns once a signal has arrived
  torvane::delweb(web);
  std::cerr << "torvane-host: stopped\n";
  return 0;
}
