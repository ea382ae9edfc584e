// What a request's head says about its body: the media type that names the body's
// format, and the chunked transfer coding that frames it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace httpparse {

// type "/" subtype *( OWS ";" OWS parameter ), as a Content-Type value.
struct MediaType {
  std::string_view type;
  std::string_view subtype;
  std::string_view parameters;  // everything behind the first ";", not checked
};

// Nullopt when the value has no "type/subtype" of tokens in front.
std::optional<MediaType> parsemediatype(std::string_view value);

// The value of the parameter `name` (compared without regard to case); a quoted
// string comes without its quotes. Nullopt when the parameter is missing or the
// parameters cannot be read up to it.
std::optional<std::string_view> mediaparameter(std::string_view parameters, std::string_view name);

// The bodies the parameter map takes, by media type.
enum class BodyKind {
  multipart,  // multipart/form-data with a non-empty boundary
  form,       // application/x-www-form-urlencoded
  json,       // application/json
  text,       // text/plain with charset UTF-8
  badmultipart,  // multipart/form-data without a usable boundary
  other,         // any other type, or a value that is no media type
};

// Types and subtypes compare without regard to case, as do the charset's name and
// value. For `multipart`, `boundary` receives the boundary.
BodyKind classifybody(std::string_view contenttype, std::string_view* boundary = nullptr);

enum class ChunkStatus {
  incomplete,  // nothing wrong yet, the framing has not ended
  complete,    // the last chunk and the trailer's end have arrived
  bad,         // a chunk size or a line end that chunked framing does not allow
};

struct ChunkScan {
  ChunkStatus status = ChunkStatus::incomplete;
  std::size_t datasize = 0;  // the decoded length, when complete
};

// Reads chunked framing from the first byte of `body` (the text behind the head):
// chunk sizes in hexadecimal with optional extensions, each chunk's data and its
// CRLF, the last chunk of size 0, trailer fields and the empty line. The sizes decide
// where each chunk ends, so data that looks like a last chunk is only data.
ChunkScan scanchunked(std::string_view body);

// The chunks' data one after another; `body` must scan complete.
void decodechunked(std::string_view body, std::string& out);

}  // namespace httpparse
