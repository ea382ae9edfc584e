// httpparse::urldecode: never reads past its source nor writes past its destination
// (both exact-size heap blocks), and decodes as a plain reference decoder does.
//
// Input: one byte of options (bit 0: "+" as a blank; bits 1-7: the destination size,
// where 0 stands for one byte more than the source), then the source text.
#include <string>
#include <string_view>

#include "fuzzsupport.hpp"
#include "httpparse/urldecode.hpp"

namespace {

int hexvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False when an escape is bad.
bool reference(std::string_view source, bool plusasblank, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '%') {
      if (source.size() - i < 3) return false;
      const int high = hexvalue(source[i + 1]);
      const int low = hexvalue(source[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += plusasblank && source[i] == '+' ? ' ' : source[i];
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool plusasblank = data[0] & 1;
  const std::size_t sizechoice = data[0] >> 1;
  const ExactCopy source(bytesof(data + 1, size - 1));
  const std::size_t destinationsize = sizechoice == 0 ? source.view().size() + 1 : sizechoice - 1;
  std::unique_ptr<char[]> destination(new char[destinationsize]);

  const int length = httpparse::urldecode(source.view(), destination.get(), destinationsize, plusasblank);

  std::string expected;
  const bool good = reference(source.view(), plusasblank, expected);
  if (!good || expected.size() + 1 > destinationsize) {
    FUZZ_CHECK(length == -1);
    return 0;
  }
  FUZZ_CHECK(length == static_cast<int>(expected.size()));
  FUZZ_CHECK(std::string_view(destination.get(), expected.size()) == expected);
  FUZZ_CHECK(destination[expected.size()] == '\0');
  return 0;
}
