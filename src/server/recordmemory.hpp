// Memory for connection records and their small companions (the count block, the
// timer, the socket, the receive and header buffers), kept out of the C library's heap.
//
// Asio keeps the reactor state of every socket it has ever registered, in blocks from
// that heap made at each accept and never freed. Records made beside them would leave
// one of those blocks in every page they free, and no page could go back to the
// system after a burst. Here slots of one size are packed in chunks mapped from the
// system, and a chunk is unmapped as soon as none of its slots is in use.
//
// Any thread may give a slot back (a record's last holder can be a host thread), so one
// lock guards it all. Nothing here is ever torn down: a record a host still holds may
// go after its server, or after static destructors have run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace recordmemory {

// Slot sizes step by kGrain up to kLargestSlot; anything larger comes from the heap.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kLargestSlot = 8192;
// A chunk starts at a multiple of its size, so a slot finds its chunk by masking.
constexpr std::size_t kChunkSize = 65536;

// A block of at least `size` bytes, aligned to kGrain: a slot up to kLargestSlot, heap
// memory above. Throws std::bad_alloc.
void* allocate(std::size_t size);
// `size` as it was given to allocate.
void deallocate(void* block, std::size_t size) noexcept;

// The chunks mapped now, over all slot sizes.
std::size_t chunks();
// The chunk that holds `slot` (a block of at most kLargestSlot bytes), and how many of
// its slots are in use.
const void* chunkof(const void* slot);
std::size_t slotsinuse(const void* slot);

}  // namespace recordmemory

// The allocator for a record's companions: boost::allocate_shared, the count block of a
// shared pointer, a streambuf's vector. Byte buffers, whose sizes vary with each
// request, take slots in powers of two so that a few slot sizes serve them all.
template <class T>
class RecordAllocator {
 public:
  using value_type = T;
  static_assert(alignof(T) <= recordmemory::kGrain, "slots are aligned to kGrain only");

  RecordAllocator() noexcept = default;
  template <class U>
  RecordAllocator(const RecordAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(recordmemory::allocate(bytes(n)));
  }
  void deallocate(T* block, std::size_t n) noexcept { recordmemory::deallocate(block, bytes(n)); }

  template <class U>
  bool operator==(const RecordAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const RecordAllocator<U>&) const noexcept {
    return false;
  }

 private:
  static std::size_t bytes(std::size_t n) {
    std::size_t size = n * sizeof(T);
    if (!std::is_same<T, char>::value || size > recordmemory::kLargestSlot) return size;
    std::size_t rounded = 128;
    while (rounded < size) rounded *= 2;
    return rounded;
  }
};
