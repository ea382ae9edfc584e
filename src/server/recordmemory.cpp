#include "server/recordmemory.hpp"

#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "server/poollock.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVANE_ASAN 1
#endif
#endif
#ifdef TORVANE_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace recordmemory {
namespace {

constexpr std::size_t kClasses = kLargestSlot / kGrain;

// At the start of every chunk. A slot given back holds the link to the next one given
// back; slots never handed out yet are not linked (and their pages not touched), they
// are taken in order from `fresh` on.
struct Chunk {
  Chunk* prev;  // in its size's list of chunks with a free slot
  Chunk* next;
  void* freed;
  std::size_t slotsize;
  std::uint32_t capacity;
  std::uint32_t fresh;
  std::uint32_t used;
};

constexpr std::size_t kHeader = (sizeof(Chunk) + kGrain - 1) / kGrain * kGrain;

// Per slot size, the chunks that have a slot free; constant-initialised and never
// destroyed.
Chunk* openchunks[kClasses];
std::size_t mapped = 0;

PoolLock& lock() {
  // Built on first use and never destroyed (see the header).
  alignas(PoolLock) static unsigned char storage[sizeof(PoolLock)];
  static PoolLock* const made = ::new (static_cast<void*>(storage)) PoolLock;
  return *made;
}

void poison(void* block, std::size_t size) {
#ifdef TORVANE_ASAN
  ASAN_POISON_MEMORY_REGION(block, size);
#else
  (void)block, (void)size;
#endif
}

void unpoison(void* block, std::size_t size) {
#ifdef TORVANE_ASAN
  ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
  (void)block, (void)size;
#endif
}

void* mapchunk() {
#ifdef _WIN32
  // Windows hands out address space at its allocation granularity, 64 KiB.
  void* chunk = ::VirtualAlloc(nullptr, kChunkSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (chunk != nullptr && reinterpret_cast<std::uintptr_t>(chunk) % kChunkSize != 0) {
    ::VirtualFree(chunk, 0, MEM_RELEASE);
    return nullptr;
  }
  return chunk;
#else
  // Twice the size, then the ends cut off so that what is left starts at a multiple of
  // kChunkSize. Pages are not touched here: only those slots use become resident.
  void* area = ::mmap(nullptr, 2 * kChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t aligned = (start + kChunkSize - 1) & ~(kChunkSize - 1);
  if (aligned > start) ::munmap(area, aligned - start);
  const std::uintptr_t end = start + 2 * kChunkSize;
  if (end > aligned + kChunkSize) ::munmap(reinterpret_cast<void*>(aligned + kChunkSize), end - aligned - kChunkSize);
  return reinterpret_cast<void*>(aligned);
#endif
}

void unmapchunk(void* chunk) {
#ifdef TORVANE_ASAN
  __lsan_unregister_root_region(chunk, kChunkSize);
  unpoison(chunk, kChunkSize);
#endif
#ifdef _WIN32
  ::VirtualFree(chunk, 0, MEM_RELEASE);
#else
  ::munmap(chunk, kChunkSize);
#endif
}

Chunk* chunkat(const void* slot) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(slot) & ~(kChunkSize - 1));
}

void link(Chunk*& head, Chunk* chunk) {
  chunk->prev = nullptr;
  chunk->next = head;
  if (head != nullptr) head->prev = chunk;
  head = chunk;
}

void unlink(Chunk*& head, Chunk* chunk) {
  if (chunk->prev != nullptr) chunk->prev->next = chunk->next;
  else head = chunk->next;
  if (chunk->next != nullptr) chunk->next->prev = chunk->prev;
}

// Under the lock: a slot of `chunk`, which has one free.
void* take(Chunk*& head, Chunk* chunk) {
  void* slot;
  if (chunk->freed != nullptr) {
    slot = chunk->freed;
    unpoison(slot, chunk->slotsize);
    chunk->freed = *static_cast<void**>(slot);
  } else {
    slot = reinterpret_cast<unsigned char*>(chunk) + kHeader + chunk->fresh * chunk->slotsize;
    ++chunk->fresh;
    unpoison(slot, chunk->slotsize);
  }
  if (++chunk->used == chunk->capacity) unlink(head, chunk);
  return slot;
}

}  // namespace

void* allocate(std::size_t size) {
  if (size > kLargestSlot) return ::operator new(size);
  const std::size_t index = size == 0 ? 0 : (size - 1) / kGrain;
  {
    std::lock_guard<PoolLock> guard(lock());
    if (openchunks[index] != nullptr) return take(openchunks[index], openchunks[index]);
  }
  // Mapped outside the lock: a host thread giving a slot back need not wait for it.
  auto* chunk = static_cast<Chunk*>(mapchunk());
  if (chunk == nullptr) throw std::bad_alloc();
  chunk->freed = nullptr;
  chunk->slotsize = (index + 1) * kGrain;
  chunk->capacity = static_cast<std::uint32_t>((kChunkSize - kHeader) / chunk->slotsize);
  chunk->fresh = 0;
  chunk->used = 0;
#ifdef TORVANE_ASAN
  // Leak checking does not look into mapped memory unless told to; records point from
  // here to what they hold on the heap.
  __lsan_register_root_region(chunk, kChunkSize);
#endif
  poison(reinterpret_cast<unsigned char*>(chunk) + kHeader, kChunkSize - kHeader);
  std::lock_guard<PoolLock> guard(lock());
  ++mapped;
  link(openchunks[index], chunk);
  return take(openchunks[index], chunk);
}

void deallocate(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (size > kLargestSlot) {
    ::operator delete(block);
    return;
  }
  Chunk* chunk = chunkat(block);
  Chunk*& head = openchunks[(chunk->slotsize / kGrain) - 1];
  {
    std::lock_guard<PoolLock> guard(lock());
    if (chunk->used == chunk->capacity) link(head, chunk);
    if (--chunk->used != 0) {
      *static_cast<void**>(block) = chunk->freed;
      chunk->freed = block;
      poison(block, chunk->slotsize);
      return;
    }
    unlink(head, chunk);
    --mapped;
  }
  unmapchunk(chunk);
}

std::size_t chunks() {
  std::lock_guard<PoolLock> guard(lock());
  return mapped;
}

const void* chunkof(const void* slot) { return chunkat(slot); }

std::size_t slotsinuse(const void* slot) {
  std::lock_guard<PoolLock> guard(lock());
  return chunkat(slot)->used;
}

}  // namespace recordmemory
