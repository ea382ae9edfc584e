// The block pool cache's lock: a critical section on Windows, a mutex elsewhere. Both
// are BasicLockable, so std::lock_guard takes either.
#pragma once

#ifdef _WIN32
#include <windows.h>

class PoolLock {
 public:
  PoolLock() { InitializeCriticalSection(&section); }
  ~PoolLock() { DeleteCriticalSection(&section); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

  void lock() { EnterCriticalSection(&section); }
  void unlock() { LeaveCriticalSection(&section); }

 private:
  CRITICAL_SECTION section;
};
#else
#include <mutex>

using PoolLock = std::mutex;
#endif
