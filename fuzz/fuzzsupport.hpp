// What every fuzz target shares: the input in a block of its own exact size, and a
// check that ends the run with the condition that failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

// The fuzzer's bytes (or a slice of them) copied into a heap block of exactly their
// size: reading one byte past the text lands in AddressSanitizer's redzone.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view text) : bytes(new char[text.size()]), length(text.size()) {
    if (length != 0) std::memcpy(bytes.get(), text.data(), length);
  }
  std::string_view view() const { return {bytes.get(), length}; }
  // True when `part` lies inside the block (an empty view anywhere counts).
  bool holds(std::string_view part) const {
    if (part.empty()) return true;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.get());
    const auto at = reinterpret_cast<std::uintptr_t>(part.data());
    return at >= begin && at + part.size() <= begin + length;
  }

 private:
  std::unique_ptr<char[]> bytes;
  std::size_t length;
};

[[noreturn]] inline void fuzzcheckfailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : fuzzcheckfailed(#condition, __FILE__, __LINE__))

inline std::string_view bytesof(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
