/*
 * Turns escaped text into bytes in one forward pass, checking for room before each byte is
 * written.
 */
#include "httpparse/urldecode.hpp"

#include <climits>

#include "httpparse/textrules.hpp"

namespace httpparse {

using detail::hexvalue;

int urldecode(std::string_view source, char* destination, std::size_t destinationsize,
              bool plusasblank) {
  if (destinationsize == 0 || source.size() > static_cast<std::size_t>(INT_MAX)) return -1;
  std::size_t out = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Keeps one byte back for the terminator: a size of 4 takes at most three decoded bytes.
    if (out + 1 >= destinationsize) return -1;
    char c = source[i];
    if (c == '%') {
      // Both digits must lie inside the source: "%4" at its end leaves 2 and fails.
      if (source.size() - i < 3) return -1;
      const int high = hexvalue(source[i + 1]);
      const int low = hexvalue(source[i + 2]);
      if (high < 0 || low < 0) return -1;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusasblank) {
      c = ' ';
    }
    destination[out++] = c;
  }
  destination[out] = '\0';
  return static_cast<int>(out);
}

}  // namespace httpparse
