// The one thread that runs the server's I/O context. The constructor returns once the
// thread runs inside the context; stop (at the latest the destructor) stops the
// context and joins the thread, so none of the library's code runs after it.
#pragma once

#include <atomic>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

class IoThread {
 public:
  explicit IoThread(boost::asio::io_context& io);
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  void stop();
  // The thread is inside the context's loop.
  bool inloop() const { return looping.load(); }

 private:
  void body();

  boost::asio::io_context& io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::atomic<bool> looping{false};
  std::thread thread;  // last: it starts once the rest is made
};
