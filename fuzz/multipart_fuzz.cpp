// httpparse::parsemultipart stepped through a whole body as the parameter map's
// filler does: it never reads past the body or writes past the name buffers (all
// exact-size heap blocks), and each step lands on the next boundary line.
//
// Input: one byte choosing the size of the two name buffers (0 to 255), then the body.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzzsupport.hpp"
#include "httpparse/multipart.hpp"

namespace {

constexpr std::string_view dashes = "--";
constexpr std::string_view crlf = "\r\n";

// A name the parser returned: zero-terminated inside its buffer and found in the part.
void checkname(const char* buffer, std::size_t size, std::string_view part) {
  if (size == 0) return;
  const void* zero = std::memchr(buffer, '\0', size);
  FUZZ_CHECK(zero != nullptr);
  const std::string_view name(buffer, static_cast<const char*>(zero) - buffer);
  FUZZ_CHECK(part.find(name) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t namesize = data[0];
  const ExactCopy body(bytesof(data + 1, size - 1));
  std::unique_ptr<char[]> varname(new char[namesize]);
  std::unique_ptr<char[]> filename(new char[namesize]);

  std::size_t position = 0;
  for (;;) {
    const std::string_view rest = body.view().substr(position);
    std::string_view part;
    const std::size_t next =
        httpparse::parsemultipart(rest, varname.get(), namesize, filename.get(), namesize, part);
    if (next == 0) {
      FUZZ_CHECK(part.empty());
      if (namesize > 0) FUZZ_CHECK(varname[0] == '\0' && filename[0] == '\0');
      return 0;
    }
    FUZZ_CHECK(next <= rest.size());
    // The boundary comes from the first line; the step ends on a delimiter line of it.
    const std::size_t firstlineend = rest.find(crlf);
    FUZZ_CHECK(rest.substr(0, dashes.size()) == dashes && firstlineend != std::string_view::npos);
    const std::string_view mark = rest.substr(0, firstlineend);
    const std::string_view tail = rest.substr(next + mark.size(), 2);
    FUZZ_CHECK(rest.substr(next, mark.size()) == mark && (tail == crlf || tail == dashes));
    FUZZ_CHECK(next >= firstlineend + 2 * crlf.size());
    // The data lies between the part's headers and the delimiter.
    FUZZ_CHECK(body.holds(part));
    if (!part.empty()) {
      FUZZ_CHECK(part.data() >= rest.data() + firstlineend + crlf.size());
      FUZZ_CHECK(part.data() + part.size() + crlf.size() <= rest.data() + next);
    }
    const std::string_view wholepart = rest.substr(0, next);
    checkname(varname.get(), namesize, wholepart);
    checkname(filename.get(), namesize, wholepart);
    position += next;
  }
}
