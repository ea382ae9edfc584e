// Storage for records. A record is made on the thread of its log statement and freed on
// a sink's thread; through the C library's allocator every such pair fights over one
// arena lock. Here each thread keeps the blocks it frees and hands them on in chunks, so
// a burst costs one lock per chunk instead of a contended lock per record.
#pragma once

#include <cstddef>

namespace g3::internal {

// A block of `size` bytes; the pool serves only its one size, others go to ::operator new.
void* takeRecordBlock(std::size_t size);
void giveRecordBlock(void* block, std::size_t size) noexcept;

}  // namespace g3::internal
