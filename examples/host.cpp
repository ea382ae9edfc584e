// The example host: serves in its working directory ("webcnf.ini" there gives the
// port, 8000 by default) and answers every request at once with its parameter map as
// a JSON object. Ctrl-C (SIGINT) or SIGTERM shuts it down cleanly.
#include <algorithm>
#include <array>
#include <csignal>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json.hpp>

#include "torvane.h"

namespace {

// Appends `text` to `out` as a JSON string. Text without quotes, backslashes and
// control bytes stands as it is between its quotes; anything else Boost.JSON's
// serializer quotes and escapes, whatever bytes the request carried.
void appendstring(std::string& out, boost::json::serializer& writer, std::string_view text) {
  static constexpr std::array<bool, 256> escaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = table['\\'] = true;
    return table;
  }();
  const bool plain = std::none_of(text.begin(), text.end(),
                                  [](char c) { return escaped[static_cast<unsigned char>(c)]; });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  writer.reset(boost::json::string_view(text.data(), text.size()));
  char chunk[256];
  while (!writer.done()) {
    const boost::json::string_view part = writer.read(chunk, sizeof chunk);
    out.append(part.data(), part.size());
  }
}

// The map as one JSON object, written straight into the body: no JSON value is built.
std::string asjson(const std::map<std::string, std::string>& params) {
  boost::json::serializer writer;
  std::string out;
  out.reserve(128);
  out += '{';
  for (const auto& [key, value] : params) {
    if (out.size() > 1) out += ',';
    appendstring(out, writer, key);
    out += ':';
    appendstring(out, writer, value);
  }
  out += '}';
  return out;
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
