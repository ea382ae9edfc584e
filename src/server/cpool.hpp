// A cache of fixed-size block pools, one per block size up to 16384 bytes, behind one
// lock so that any thread may use it. The server makes one and releases it at shutdown.
#pragma once

#include <mutex>
#include <unordered_map>

#include <boost/pool/pool.hpp>
#include <boost/shared_ptr.hpp>

#include "server/poollock.hpp"

class CPool {
 public:
  static constexpr int kMaxBlock = 16384;

  CPool() = default;
  CPool(const CPool&) = delete;
  CPool& operator=(const CPool&) = delete;

  // A block of `size` bytes, or null (above kMaxBlock, or out of memory).
  void* alloc(int size);
  // Gives `block` back to the pool for `size`; anything that pool does not own is ignored.
  void free(void* block, int size);
  // Returns to the system each pool memory block from which nothing is handed out.
  void release();

  // How many pools exist; for tests.
  std::size_t poolcount();

 private:
  // Declared before the lock: the pools go after it, as the lock guards them.
  std::unordered_map<int, boost::shared_ptr<boost::pool<>>> pools;
  PoolLock lock;
};
