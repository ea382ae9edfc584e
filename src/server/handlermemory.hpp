// Memory for the pending operations of one connection record. Asio allocates a small
// block for each operation it starts; a record that carries those blocks lets a
// recycled record accept, arm its timer, read and write without touching the heap.
// Only the I/O thread uses a slot, so a slot takes no lock.
#pragma once

#include <cstddef>
#include <new>

// `Blocks` blocks of `Size` bytes. Two where an operation can be started while the
// cancelled one before it has not given its block back yet: a timer's re-arming, a read
// on a record recycled while its last read's cancellation is still queued.
template <std::size_t Blocks, std::size_t Size = 512>
class HandlerSlot {
 public:
  static constexpr std::size_t kBlockSize = Size;

  HandlerSlot() = default;
  HandlerSlot(const HandlerSlot&) = delete;
  HandlerSlot& operator=(const HandlerSlot&) = delete;

  void* allocate(std::size_t size) {
    if (size <= kBlockSize) {
      for (auto& block : blocks) {
        if (!block.inuse) {
          block.inuse = true;
          return block.storage;
        }
      }
    }
    return ::operator new(size);
  }

  void deallocate(void* pointer) {
    for (auto& block : blocks) {
      if (pointer == block.storage) {
        block.inuse = false;
        return;
      }
    }
    ::operator delete(pointer);
  }

 private:
  // A fixed alignment, not max_align_t's: mingw's headers give that type another
  // alignment depending on which header defines it first, which would give the record
  // two layouts in two translation units.
  static constexpr std::size_t kBlockAlign = 16;
  struct Block {
    alignas(kBlockAlign) unsigned char storage[kBlockSize];
    bool inuse = false;
  };
  Block blocks[Blocks];
};

// The allocator that binds a handler to a slot (boost::asio::bind_allocator). The slot
// lives in the record, which every bound handler holds, so it outlives its blocks.
template <class T, std::size_t Blocks = 1, std::size_t Size = 512>
class SlotAllocator {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other = SlotAllocator<U, Blocks, Size>;
  };

  explicit SlotAllocator(HandlerSlot<Blocks, Size>* slot) noexcept : slot(slot) {}
  template <class U>
  SlotAllocator(const SlotAllocator<U, Blocks, Size>& other) noexcept : slot(other.slot) {}

  T* allocate(std::size_t n) { return static_cast<T*>(slot->allocate(n * sizeof(T))); }
  void deallocate(T* pointer, std::size_t) noexcept { slot->deallocate(pointer); }

  template <class U>
  bool operator==(const SlotAllocator<U, Blocks, Size>& other) const noexcept {
    return slot == other.slot;
  }
  template <class U>
  bool operator!=(const SlotAllocator<U, Blocks, Size>& other) const noexcept {
    return slot != other.slot;
  }

  HandlerSlot<Blocks, Size>* slot;
};
