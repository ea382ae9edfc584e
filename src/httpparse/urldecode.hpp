// Decodes the percent escapes of a URL or form text.
#pragma once

#include <cstddef>
#include <string_view>

namespace httpparse {

// Decodes `source` into `destination` and ends it with a zero byte. "%" with two
// hexadecimal digits is one byte (a "%00" is a zero byte inside the result);
// with `plusasblank`, "+" is a blank, as in form fields.
// Returns the decoded length, or -1 when an escape is bad (a "%" not followed by
// two hexadecimal digits) or the result and its zero byte do not fit.
int urldecode(std::string_view source, char* destination, std::size_t destinationsize,
              bool plusasblank);

}  // namespace httpparse
