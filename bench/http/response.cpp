/*
 * Decides whether the bytes received on a closed connection form one complete 200 answer with a
 * JSON object as body. checkresponse splits the text at the first blank line, then tests status
 * line, Content-Length and body in that order, and the first test that fails gives the verdict.
 * The helpers work on views into the caller's text and copy nothing.
 */
#include "response.hpp"

#include <cctype>
#include <cstddef>

namespace loadgen {
namespace {

constexpr std::string_view header_end = "\r\n\r\n";
constexpr std::string_view length_name = "content-length";

bool equalsnocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "HTTP/1.0 200 OK" or "HTTP/1.1 200 OK"; the reason text is not compared.
bool statusok(std::string_view line) {
  // The length test comes first because line[7] and substr(8, 4) rely on it; "HTTP/1.0 200" is
  // exactly 12 characters.
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !std::isdigit(static_cast<unsigned char>(line[7])))
    return false;
  // The character after the code must be a space, so "2000" fails although its first three digits
  // match.
  return line.substr(8, 4) == " 200" && (line.size() == 12 || line[12] == ' ');
}

// The Content-Length value, or -1 when the header is missing, repeated with another
// value, or not a plain decimal number.
long long contentlength(std::string_view headers) {
  long long found = -1;
  while (!headers.empty()) {
    const auto eol = headers.find("\r\n");
    const auto line = headers.substr(0, eol);
    headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !equalsnocase(trim(line.substr(0, colon)), length_name)) continue;
    const auto value = trim(line.substr(colon + 1));
    // Twelve digits at most keep n below 10^12, so the sum below cannot overflow.
    if (value.empty() || value.size() > 12) return -1;
    long long n = 0;
    for (char c : value) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
      n = n * 10 + (c - '0');
    }
    // A repeated header with the same value is accepted.
    if (found >= 0 && found != n) return -1;
    found = n;
  }
  return found;
}

}  // namespace

Verdict checkresponse(std::string_view text) {
  if (text.empty()) return Verdict::empty;
  const auto end = text.find(header_end);
  if (end == std::string_view::npos) return Verdict::no_header_end;
  const auto head = text.substr(0, end);
  const auto statusend = head.find("\r\n");
  if (!statusok(head.substr(0, statusend))) return Verdict::bad_status;
  const long long length =
      statusend == std::string_view::npos ? -1 : contentlength(head.substr(statusend + 2));
  if (length < 0) return Verdict::no_length;
  const auto body = text.substr(end + header_end.size());
  if (body.size() < static_cast<unsigned long long>(length)) return Verdict::short_body;
  if (body.size() > static_cast<unsigned long long>(length)) return Verdict::extra_bytes;
  // Only the outer braces are compared, so "{x}" passes. The size test also keeps front() and
  // back() off an empty body.
  if (body.size() < 2 || body.front() != '{' || body.back() != '}') return Verdict::not_json_object;
  return Verdict::ok;
}

const char* verdictname(Verdict verdict) {
  switch (verdict) {
    case Verdict::ok: return "ok";
    case Verdict::empty: return "empty";
    case Verdict::no_header_end: return "no-header-end";
    case Verdict::bad_status: return "status-not-200";
    case Verdict::no_length: return "no-content-length";
    case Verdict::short_body: return "short-body";
    case Verdict::extra_bytes: return "extra-bytes";
    case Verdict::not_json_object: return "body-not-json-object";
  }
  // Reached only by a value outside the enumeration.
  return "unknown";
}

}  // namespace loadgen
