#include "server/iothread.hpp"

#include <future>

#include "logcore/g3log.hpp"
#include "server/logtexts.hpp"

IoThread::IoThread(boost::asio::io_context& io) : io(io), work(io.get_executor()) {
  std::promise<void> started;
  thread = std::thread([this, &started] {
    looping = true;
    started.set_value();
    body();
  });
  started.get_future().wait();
}

IoThread::~IoThread() { stop(); }

void IoThread::stop() {
  io.stop();
  if (thread.joinable()) thread.join();
}

void IoThread::body() {
  // A completion that lets an exception escape is logged and the loop goes on; run()
  // returns normally only once the context has been stopped.
  for (;;) {
    try {
      io.run();
      break;
    } catch (const std::exception& error) {
      LOGID(INFO, logtext::kIdMsg) << logtext::kIoThreadCaught << error.what();
    } catch (...) {
      LOGID(INFO, logtext::kIdMsg) << logtext::kIoThreadCaught << logtext::kUnknownException;
    }
  }
  looping = false;
}
