#include "logcore/recordpool.hpp"

#include <mutex>
#include <new>
#include <vector>

#include "logcore/logmessage.hpp"

namespace g3::internal {

namespace {

// The sanitizers see every record's storage come and go.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

constexpr std::size_t kBlockSize = sizeof(LogMessage);
constexpr std::size_t kChunkBlocks = 64;
constexpr std::size_t kMostChunks = 64;  // at most 4,096 idle blocks are kept

struct Block {
  Block* next;
};

std::mutex chunksMutex;
std::vector<Block*> chunks;  // guarded by chunksMutex; each a list of kChunkBlocks blocks

void freeList(Block* head) noexcept {
  while (head != nullptr) {
    Block* next = head->next;
    ::operator delete(head);
    head = next;
  }
}

// Trivial, so it can be read in any destructor; `Retire` empties it at thread exit.
struct ThreadBlocks {
  Block* ready = nullptr;  // to hand out
  Block* freed = nullptr;  // collected, passed on once a chunk is full
  std::size_t freedCount = 0;
  bool retired = false;
};
thread_local ThreadBlocks own;

struct Retire {
  ~Retire() {
    own.retired = true;
    freeList(own.ready);
    freeList(own.freed);
    own.ready = own.freed = nullptr;
  }
};

// Registers the thread's Retire on its first use of the pool.
void enlist() {
  thread_local Retire retire;
  (void)retire;
}

void passOnChunk() noexcept {
  Block* chunk = own.freed;
  own.freed = nullptr;
  own.freedCount = 0;
  {
    std::lock_guard<std::mutex> lock(chunksMutex);
    if (chunks.size() < kMostChunks) {
      try {
        chunks.push_back(chunk);
        return;
      } catch (...) {
      }
    }
  }
  freeList(chunk);
}

}  // namespace

void* takeRecordBlock(std::size_t size) {
  if (!kPooled || size != kBlockSize || own.retired) return ::operator new(size);
  enlist();
  if (own.ready == nullptr) {
    std::lock_guard<std::mutex> lock(chunksMutex);
    if (!chunks.empty()) {
      own.ready = chunks.back();
      chunks.pop_back();
    }
  }
  if (own.ready == nullptr) return ::operator new(size);
  Block* block = own.ready;
  own.ready = block->next;
  return block;
}

void giveRecordBlock(void* block, std::size_t size) noexcept {
  if (!kPooled || size != kBlockSize || own.retired) {
    ::operator delete(block);
    return;
  }
  enlist();
  auto* freed = static_cast<Block*>(block);
  freed->next = own.freed;
  own.freed = freed;
  if (++own.freedCount == kChunkBlocks) passOnChunk();
}

}  // namespace g3::internal
