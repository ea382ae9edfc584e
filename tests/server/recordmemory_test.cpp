// Record memory: slots packed in chunks, a chunk unmapped with its last slot, slots
// given back from any thread, and the allocator a record's companions use.
#include "server/recordmemory.hpp"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include <boost/asio/streambuf.hpp>
#include <gtest/gtest.h>

using namespace recordmemory;

namespace {

// Slots of `size` until a second chunk is needed: the first chunk's are all in use.
std::vector<void*> fillchunk(std::size_t size) {
  const std::size_t before = chunks();
  std::vector<void*> slots{allocate(size)};
  for (;;) {
    void* slot = allocate(size);
    if (chunks() > before + 1) {
      deallocate(slot, size);
      return slots;
    }
    slots.push_back(slot);
  }
}

}  // namespace

TEST(RecordMemory, SlotsOfOneSizeFillAChunkWhichGoesWithItsLastSlot) {
  constexpr std::size_t kSize = 1000;  // no companion of a record has it
  const std::size_t before = chunks();
  std::vector<void*> slots = fillchunk(kSize);
  EXPECT_EQ(chunks(), before + 1) << "the probe's chunk went as its only slot did";
  EXPECT_GE(slots.size(), kChunkSize / 1008 - 1) << "packed: the chunk's header takes one slot at most";
  for (void* slot : slots) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % kGrain, 0u);
    EXPECT_EQ(chunkof(slot), chunkof(slots.front()));
    std::memset(slot, 0xA5, kSize);  // a slot overlapping its neighbour shows under ASan
  }
  EXPECT_EQ(slotsinuse(slots.front()), slots.size());

  // A slot given back is the next one handed out, and the chunk stays while any is used.
  void* middle = slots[slots.size() / 2];
  deallocate(middle, kSize);
  EXPECT_EQ(slotsinuse(slots.front()), slots.size() - 1);
  EXPECT_EQ(allocate(kSize), middle);
  for (std::size_t i = 1; i < slots.size(); ++i) deallocate(slots[i], kSize);
  EXPECT_EQ(chunks(), before + 1);
  deallocate(slots.front(), kSize);
  EXPECT_EQ(chunks(), before);
}

TEST(RecordMemory, SizesTakeTheirGrainAndLargerBlocksComeFromTheHeap) {
  const std::size_t before = chunks();
  struct Case {
    std::size_t size;
    std::size_t slotsize;  // 0: from the heap
  };
  for (const Case c : {Case{0, 16}, Case{17, 32}, Case{kLargestSlot, kLargestSlot}, Case{kLargestSlot + 1, 0}}) {
    if (c.slotsize == 0) {
      void* block = allocate(c.size);
      EXPECT_EQ(chunks(), before) << c.size;
      std::memset(block, 0, c.size);
      deallocate(block, c.size);
      continue;
    }
    std::vector<void*> slots = fillchunk(c.size);
    // Slots of exactly that size, packed behind a small header.
    EXPECT_LE(slots.size() * c.slotsize, kChunkSize) << c.size;
    EXPECT_GE(slots.size() * c.slotsize, kChunkSize - c.slotsize - 64) << c.size;
    for (void* slot : slots) deallocate(slot, c.size);
    EXPECT_EQ(chunks(), before) << c.size;
  }
}

// A record's last holder can be a host thread: slots given back there while the I/O
// thread takes others (ThreadSanitizer checks the lock).
TEST(RecordMemory, SlotsGivenBackOnAnotherThread) {
  constexpr std::size_t kSize = 2000;
  constexpr int kSlots = 3000;
  const std::size_t before = chunks();
  std::vector<void*> first;
  for (int i = 0; i < kSlots; ++i) first.push_back(allocate(kSize));
  std::thread host([&first] {
    for (void* slot : first) deallocate(slot, kSize);
  });
  std::vector<void*> second;
  for (int i = 0; i < kSlots; ++i) second.push_back(allocate(kSize));
  host.join();
  for (void* slot : second) deallocate(slot, kSize);
  EXPECT_EQ(chunks(), before);
}

// A receive buffer grows through slot sizes (powers of two) and past the largest onto
// the heap; when it goes, so does its memory.
TEST(RecordMemory, AStreambufGrowsThroughSlotsAndGivesThemBack) {
  const std::size_t before = chunks();
  {
    boost::asio::basic_streambuf<RecordAllocator<char>> buffer;
    EXPECT_EQ(chunks(), before + 1);
    std::ostream out(&buffer);
    for (int i = 0; i < 20000; ++i) out << 'x';
    ASSERT_EQ(buffer.size(), 20000u);
    EXPECT_EQ(chunks(), before) << "past the largest slot the buffer is on the heap";
    buffer.consume(20000);
  }
  EXPECT_EQ(chunks(), before);
}
