// Included ahead of every C++ translation unit of an io_uring build on Boost before
// 1.82 (CMakeLists.txt).
//
// That Asio takes submission entries from liburing without clearing their user data,
// and never sets any on its cancellations. A cancellation's completion then carries
// whatever its ring slot last held: a pointer to another socket's operation queue,
// which is completed a second time. That queue ends up linked twice in the
// scheduler's list of ready operations, which cuts off everything queued behind it:
// reads that never complete, and the records they hold kept for good. (Later Asio
// clears the user data of every entry it takes, in the same place.)
//
// Here every entry Asio takes starts with user data 0, which its completion loop
// skips.
#pragma once

#include <liburing.h>

inline io_uring_sqe* torvane_clearedsqe(io_uring* ring) {
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
  if (sqe != nullptr) io_uring_sqe_set_data(sqe, nullptr);
  return sqe;
}

// Asio asks for its entries through ::io_uring_get_sqe; below this line it gets them
// from the function above. Every unit must see the same, or Asio's inline functions
// would have two definitions.
#define io_uring_get_sqe torvane_clearedsqe
