// Steps through a multipart/form-data body one part at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace httpparse {

// `rest` starts at a boundary line ("--" boundary CRLF); the boundary is taken
// from that line. Reads the part that follows it, up to the next delimiter
// (CRLF "--" boundary, then CRLF or "--").
//
// Returns 0 when no complete, readable part starts at `rest`. Otherwise returns the
// offset, from the start of `rest`, of the boundary line behind the part, and:
// - `varname` holds the part's field name with a zero byte behind it, or is empty
//   when the part has none or the name and its zero byte do not fit `varnamesize`;
// - `filename` likewise holds the part's file name;
// - `data` is the part's content, a view into `rest`.
std::size_t parsemultipart(std::string_view rest, char* varname, std::size_t varnamesize,
                           char* filename, std::size_t filenamesize, std::string_view& data);

}  // namespace httpparse
