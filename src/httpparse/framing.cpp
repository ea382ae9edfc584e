/*
 * Works out from a Content-Type value how a body is to be read, and takes chunked framing apart.
 * classifybody splits the value with parsemediatype, looks the pair up in a table and asks
 * mediaparameter for the boundary or charset where the kind depends on one. scanchunked and
 * decodechunked share walkchunks, which reads a size line, the data and its CRLF in turn and
 * passes the data to a callback. The views handed out point into the caller's text, which has to
 * outlive them.
 */
#include "httpparse/framing.hpp"

#include <cstdint>

#include "httpparse/textrules.hpp"

namespace httpparse {
namespace {

using detail::iequalsascii;
using detail::istoken;
using detail::trimblanks;

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view boundaryname = "boundary";
constexpr std::string_view charsetname = "charset";
constexpr std::string_view utf8 = "UTF-8";

struct KnownType {
  std::string_view type;
  std::string_view subtype;
  BodyKind kind;
};
// The kind is final for form and json only; classifybody may still turn multipart into
// badmultipart and text into other, depending on the parameters.
constexpr KnownType knowntypes[] = {
    {"multipart", "form-data", BodyKind::multipart},
    {"application", "x-www-form-urlencoded", BodyKind::form},
    {"application", "json", BodyKind::json},
    {"text", "plain", BodyKind::text},
};

// One chunk's size line from `pos`: the size, then optional extensions, then CRLF.
// Sets `next` behind the line's CRLF.
ChunkStatus readchunksize(std::string_view body, std::size_t pos, std::uint64_t& size, std::size_t& next) {
  size = 0;
  std::size_t i = pos;
  for (; i < body.size() && detail::hexvalue(body[i]) >= 0; ++i) {
    // A size that does not fit 64 bits could never arrive within any request limit.
    if (size > (UINT64_MAX >> 4)) return ChunkStatus::bad;
    // The check above keeps `size` below 2^60 here, so adding one more digit cannot overflow. "1A"
    // gives 1, then 1 * 16 + 10 = 26.
    size = size * 16 + static_cast<std::uint64_t>(detail::hexvalue(body[i]));
  }
  // More digits may still arrive, so this test comes before the one for a missing size: text that
  // ends right at `pos` is incomplete, not bad.
  if (i == body.size()) return ChunkStatus::incomplete;
  if (i == pos) return ChunkStatus::bad;
  // Extensions (";" name ["=" value]) are read over and ignored; a bare line feed
  // or any other control byte ends the framing as bad.
  std::size_t end = i;
  for (; end < body.size() && body[end] != '\r'; ++end) {
    if (!detail::isvaluechar(static_cast<unsigned char>(body[end]))) return ChunkStatus::bad;
  }
  if (end == body.size()) return ChunkStatus::incomplete;
  // What follows the size must be blank or start with ";", so "5x" ahead of the carriage return is
  // bad.
  const std::string_view extensions = trimblanks(body.substr(i, end - i));
  if (!extensions.empty() && extensions.front() != ';') return ChunkStatus::bad;
  if (end + 1 == body.size()) return ChunkStatus::incomplete;
  if (body[end + 1] != '\n') return ChunkStatus::bad;
  next = end + crlf.size();
  return ChunkStatus::complete;
}

// The trailer: field lines up to the empty line. Sets `next` behind the empty line.
ChunkStatus readtrailer(std::string_view body, std::size_t pos, std::size_t& next) {
  for (;;) {
    const std::size_t end = body.find(crlf, pos);
    if (end == std::string_view::npos) {
      // A line end must be CRLF here: a bare line feed already seen is an error.
      return body.find('\n', pos) == std::string_view::npos ? ChunkStatus::incomplete : ChunkStatus::bad;
    }
    const std::string_view line = body.substr(pos, end - pos);
    if (line.find('\n') != std::string_view::npos) return ChunkStatus::bad;
    pos = end + crlf.size();
    if (line.empty()) {
      next = pos;
      return ChunkStatus::complete;
    }
    // Trailer fields are checked for a token name and a colon, then dropped; nothing of them
    // reaches the caller.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !istoken(line.substr(0, colon))) return ChunkStatus::bad;
  }
}

// Walks the chunks; `chunk` is called with each chunk's data.
template <typename OnChunk>
ChunkScan walkchunks(std::string_view body, OnChunk&& chunk) {
  // For "3\r\nabc\r\n0\r\n\r\n" the first size line puts the data at offset 3 and the next chunk
  // at 8. The size 0 there sends offset 11 to readtrailer, which finds the empty line at once, and
  // `datasize` ends as 3.
  ChunkScan scan;
  std::size_t pos = 0;
  for (;;) {
    std::uint64_t size = 0;
    std::size_t datastart = 0;
    const ChunkStatus line = readchunksize(body, pos, size, datastart);
    if (line != ChunkStatus::complete) {
      scan.status = line;
      return scan;
    }
    if (size == 0) {
      std::size_t end = 0;
      scan.status = readtrailer(body, datastart, end);
      return scan;
    }
    const std::uint64_t available = body.size() - datastart;
    // The status is still incomplete here. Comparing in 64 bits before narrowing keeps the cast
    // lossless and the offsets below within `body`.
    if (size > available) return scan;
    const auto length = static_cast<std::size_t>(size);
    const std::string_view after = body.substr(datastart + length, crlf.size());
    // Only the bytes present are compared: a lone carriage return passes and ends as incomplete
    // below, while a wrong byte is bad at once.
    if (after != crlf.substr(0, after.size())) {
      scan.status = ChunkStatus::bad;
      return scan;
    }
    if (after.size() < crlf.size()) return scan;
    // The callback gets a chunk only after its CRLF has been seen, so a chunk cut short is neither
    // passed on nor counted.
    chunk(body.substr(datastart, length));
    scan.datasize += length;
    pos = datastart + length + crlf.size();
  }
}

}  // namespace

std::optional<MediaType> parsemediatype(std::string_view value) {
  const std::size_t semicolon = value.find(';');
  // Without a ";" the position is npos, and substr then takes the whole value.
  const std::string_view essence = trimblanks(value.substr(0, semicolon));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  MediaType media{essence.substr(0, slash), essence.substr(slash + 1), {}};
  if (!istoken(media.type) || !istoken(media.subtype)) return std::nullopt;
  if (semicolon != std::string_view::npos) media.parameters = value.substr(semicolon + 1);
  return media;
}

std::optional<std::string_view> mediaparameter(std::string_view parameters, std::string_view name) {
  std::string_view rest = parameters;
  for (;;) {
    rest = trimblanks(rest);
    while (!rest.empty() && rest.front() == ';') rest = trimblanks(rest.substr(1));
    if (rest.empty()) return std::nullopt;
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view parameter = rest.substr(0, equals);
    if (!istoken(parameter)) return std::nullopt;
    rest.remove_prefix(equals + 1);

    std::string_view parametervalue;
    if (!rest.empty() && rest.front() == '"') {
      // A quoted string; a backslash escapes the byte after it.
      std::size_t close = 1;
      while (close < rest.size() && rest[close] != '"') close += rest[close] == '\\' ? 2 : 1;
      // A backslash as the last byte moves `close` past the end, hence ">=" and not "==". The text
      // is then an unclosed string.
      if (close >= rest.size()) return std::nullopt;
      // Escaping backslashes stay in the result, since a view cannot leave bytes out.
      parametervalue = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
    } else {
      const std::size_t end = rest.find(';');
      parametervalue = trimblanks(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // The first match wins, and it returns before the text behind it is checked.
    if (iequalsascii(parameter, name)) return parametervalue;
    rest = trimblanks(rest);
    // Only a quoted value can leave something other than ";" here, as in `a="x"y`; an unquoted one
    // runs up to the ";" or the end.
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
  }
}

BodyKind classifybody(std::string_view contenttype, std::string_view* boundary) {
  const std::optional<MediaType> media = parsemediatype(contenttype);
  if (!media) return BodyKind::other;
  for (const KnownType& known : knowntypes) {
    if (!iequalsascii(media->type, known.type) || !iequalsascii(media->subtype, known.subtype)) continue;
    switch (known.kind) {
      case BodyKind::multipart: {
        const auto value = mediaparameter(media->parameters, boundaryname);
        if (!value || value->empty()) return BodyKind::badmultipart;
        // `boundary` is written on this path only; for any other result the caller's view keeps
        // its old value.
        if (boundary != nullptr) *boundary = *value;
        return BodyKind::multipart;
      }
      case BodyKind::text: {
        const auto charset = mediaparameter(media->parameters, charsetname);
        // The charset must be stated: text/plain without one is other, just as with a different
        // charset.
        return charset && iequalsascii(*charset, utf8) ? BodyKind::text : BodyKind::other;
      }
      default:
        // Form and json bodies are accepted whatever their parameters say, even when those cannot
        // be read.
        return known.kind;
    }
  }
  return BodyKind::other;
}

ChunkScan scanchunked(std::string_view body) {
  return walkchunks(body, [](std::string_view) {});
}

void decodechunked(std::string_view body, std::string& out) {
  // `body` must not be a view into `out`, because clearing and appending would overwrite the text
  // being walked.
  out.clear();
  // The data is never longer than its framing: one walk, no second scan for the size.
  out.reserve(body.size());
  // The walk's status is dropped, so for framing that is not complete `out` would hold just the
  // chunks ahead of the stop.
  walkchunks(body, [&out](std::string_view data) { out.append(data); });
}

}  // namespace httpparse
