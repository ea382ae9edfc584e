// The connection records a server has made: the idle ones kept for reuse (oldest
// first, at most `limit`), and a registry of every one still alive, so that shutdown
// can release those a host still holds through a responder.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "server/socketbuf.hpp"

class RecordPool {
 public:
  // Enough idle records for a busy server's steady state; a burst beyond it does not
  // stay resident once it is over.
  static constexpr std::size_t kIdleLimit = 256;

  // `tls` null: plain records with a socket; otherwise records with a TLS stream.
  RecordPool(boost::asio::io_context& io, boost::asio::ssl::context* tls);
  // Releases the socket, stream and timer of every record still alive. The I/O thread
  // must have stopped, and `io` must still exist.
  ~RecordPool();
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;

  // A new record with generation 0; null when it cannot be made.
  boost::shared_ptr<tag_scoketbuf> make();
  // An idle record (or a new one) with its generation stepped for a new use; null
  // when none can be had.
  boost::shared_ptr<tag_scoketbuf> take();
  // Ends the record's use (reset) and keeps it idle, or lets it go when `limit` idle
  // records are kept already.
  void give(boost::shared_ptr<tag_scoketbuf> record);
  // A record taken but not used (its accept was refused) goes back first in line.
  void putback(boost::shared_ptr<tag_scoketbuf> record);

  std::size_t idle() const { return idlerecords.size(); }
  const std::deque<boost::shared_ptr<tag_scoketbuf>>& idlelist() const { return idlerecords; }
  // Every record still alive, idle or not; for tests and the fixtures.
  std::vector<boost::shared_ptr<tag_scoketbuf>> alive() const;
  std::size_t limit = kIdleLimit;  // a field so tests can check the rule with a small number

  // What follows a burst, run by a timer once records were shed (public for tests): the
  // idle records that alone keep their record memory go, the registry forgets those
  // gone, and the heap gives back what it can.
  void trim();

 private:
  void scheduletrim();
  // Lets go of the idle records in chunks of record memory that hold no record in use.
  void letidlego();
  // Drops the registry's entries of records that are gone.
  void compactregistry();

  boost::asio::io_context& io;
  boost::asio::ssl::context* tls;
  std::deque<boost::shared_ptr<tag_scoketbuf>> idlerecords;
  // Written on one thread at a time (the host's until the I/O thread starts serving,
  // the I/O thread afterwards); read by the destructor after the I/O thread stopped.
  std::vector<boost::weak_ptr<tag_scoketbuf>> registry;
  boost::asio::steady_timer trimtimer;
  bool trimpending = false;
};
