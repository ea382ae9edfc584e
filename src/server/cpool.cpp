#include "server/cpool.hpp"

#include <new>

#include <boost/make_shared.hpp>

namespace {
constexpr unsigned kNextSize = 32;  // blocks requested at a pool's first growth
}  // namespace

void* CPool::alloc(int size) {
  // Zero and negative sizes are refused too: no caller asks for one, and Boost.Pool
  // cannot hold blocks of no size.
  if (size > kMaxBlock || size <= 0) return nullptr;
  std::lock_guard<PoolLock> guard(lock);
  auto found = pools.find(size);
  if (found == pools.end()) {
    try {
      auto made = boost::make_shared<boost::pool<>>(static_cast<std::size_t>(size), kNextSize);
      found = pools.emplace(size, std::move(made)).first;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return found->second->malloc();
}

void CPool::free(void* block, int size) {
  std::lock_guard<PoolLock> guard(lock);
  auto found = pools.find(size);
  if (found != pools.end() && block != nullptr && found->second->is_from(block)) {
    found->second->free(block);
  }
}

void CPool::release() {
  std::lock_guard<PoolLock> guard(lock);
  for (auto& entry : pools) entry.second->release_memory();
}

std::size_t CPool::poolcount() {
  std::lock_guard<PoolLock> guard(lock);
  return pools.size();
}
