#include "completeness.hpp"
#include "mediatypes.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace {

// The texts searched for, byte for byte and case-sensitive.
constexpr std::string_view headerend = "\r\n\r\n";
constexpr std::string_view chunkedtransfer = "Transfer-Encoding: chunked";
constexpr std::string_view chunkedterminator = "\r\n0\r\n\r\n";
constexpr std::string_view lengthheader = "Content-Length: ";
constexpr std::string_view typeheader = "Content-Type:";
constexpr std::string_view typeheaderlower = "content-type:";
constexpr std::string_view lineend = "\r\n";
constexpr std::string_view boundaryparameter = "boundary=";
constexpr std::string_view boundarydashes = "--";
constexpr std::string_view closingsuffix = "--\r\n";

constexpr auto npos = std::string_view::npos;

// Leading white space, an optional sign, then the digits up to the first other
// byte; no digits, or a value outside the signed 32-bit range, reads as 0.
std::int32_t readcontentlength(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  const std::size_t digitsstart = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Past the limit the value is out of range whatever digits follow.
    if (value <= limit) value = value * 10 + (text[i] - '0');
  }
  if (i == digitsstart) return 0;
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

// The number of bytes behind a mark of `marklength` bytes at `position`, signed.
std::int64_t bytesbehind(std::string_view text, std::size_t position, std::size_t marklength) {
  return static_cast<std::int64_t>(text.size()) - static_cast<std::int64_t>(position) -
         static_cast<std::int64_t>(marklength);
}

Completeness multiparttest(std::string_view request, std::string_view content_boundary,
                           std::size_t typelineend, std::int32_t contentlength) {
  const std::size_t b = content_boundary.find(boundaryparameter);
  if (b == npos) return Completeness::incomplete;
  // Taken verbatim to the end of the line: quotes and further parameters included.
  const std::string_view boundary = content_boundary.substr(b + boundaryparameter.size());
  if (boundary.empty()) return Completeness::incomplete;

  std::string strboundary;
  strboundary.reserve(boundarydashes.size() + boundary.size() + closingsuffix.size());
  strboundary.append(boundarydashes).append(boundary);
  const std::size_t first = typelineend == npos ? npos : request.find(strboundary, typelineend);
  strboundary.append(closingsuffix);
  const std::size_t closing = request.find(strboundary);
  if (closing == npos) return Completeness::incomplete;
  // No boundary mark behind the Content-Type line yet (the closing mark found stands
  // before that line): the body has not begun.
  if (first == npos) return Completeness::incomplete;

  const std::int64_t extent = static_cast<std::int64_t>(closing) +
                              static_cast<std::int64_t>(strboundary.size()) -
                              static_cast<std::int64_t>(first);
  if (extent == contentlength) return Completeness::complete;
  if (contentlength < 0 || extent > contentlength) return Completeness::rejected;
  return Completeness::incomplete;
}

}  // namespace

CompletenessResult testcompleteness(std::string_view request) {
  CompletenessResult result;
  const std::size_t h = request.find(headerend);
  if (h == npos) return result;

  const std::string_view strsubcontent = request.substr(0, h);
  // Chunked transfer is looked for in the whole text, the length only in the header.
  const std::size_t t = request.find(chunkedtransfer);
  const std::size_t l = strsubcontent.find(lengthheader);
  result.chunked = t != npos && t < h;

  if (l == npos || t != npos) {
    if (!result.chunked || request.find(chunkedterminator) != npos) result.outcome = Completeness::complete;
    return result;
  }

  // The value ends at the next line end, at the latest the header end.
  const std::size_t valuestart = l + lengthheader.size();
  const std::size_t valueend = request.find(lineend, valuestart);
  const std::string_view content_length_str = request.substr(valuestart, valueend - valuestart);
  const std::int32_t n = readcontentlength(content_length_str);
  if (n == 0) {
    result.outcome = Completeness::complete;
    return result;
  }

  // The capitalised form anywhere in the text wins over the lower-case one.
  std::size_t p = request.find(typeheader);
  if (p == npos) p = request.find(typeheaderlower);
  if (p == npos) return result;
  const std::size_t e = request.find(lineend, p);
  const std::string_view content_boundary = request.substr(p, e == npos ? npos : e - p);

  if (mediatype::contains(content_boundary, mediatype::multipart)) {
    result.outcome = multiparttest(request, content_boundary, e, n);
  } else if (mediatype::contains(content_boundary, mediatype::json)) {
    const std::size_t h2 = request.find(headerend, p);
    if (h2 != npos && bytesbehind(request, h2, headerend.size()) == n) result.outcome = Completeness::complete;
  } else if (mediatype::contains(content_boundary, mediatype::form) ||
             mediatype::contains(content_boundary, mediatype::text)) {
    if (bytesbehind(request, h, headerend.size()) == n) result.outcome = Completeness::complete;
  } else {
    result.outcome = Completeness::rejected;
    result.contenttypeline = content_boundary;
    result.logcontenttype = true;
  }
  return result;
}
