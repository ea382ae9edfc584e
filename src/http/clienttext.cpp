/*
 * Makes client bytes fit for a log line and tells whether a text is a bare IP address. clienttext
 * walks the bytes once, copying printable ASCII and the sequences utf8length accepts, and escaping
 * the rest one byte at a time. isaddressliteral hands text without a colon to parseipv4 and the
 * rest to Asio.
 */
#include "http/clienttext.hpp"

#include <boost/asio/ip/address.hpp>

#include "http/trustedproxies.hpp"

namespace {

constexpr char hexdigits[] = "0123456789ABCDEF";
// The longest IPv6 text, "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255".
constexpr std::size_t kLongestAddress = 45;

// The length of the valid UTF-8 sequence at `at`, or 0 when there is none.
std::size_t utf8length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are no valid leads: they could only encode ASCII in overlong form.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // Only the second byte has a narrowed range: E0 80 80 fails here, as 0x80 is below 0xA0.
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string clienttext(std::string_view text) {
  // The cut may split a UTF-8 sequence; utf8length sees only `shown`, so the leftover bytes are
  // escaped.
  const std::string_view shown = text.substr(0, kClientTextLimit);
  std::string out;
  out.reserve(shown.size() + 32);
  for (std::size_t i = 0; i < shown.size();) {
    const auto c = static_cast<unsigned char>(shown[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += shown[i++];
      continue;
    }
    const std::size_t length = c >= 0x80 ? utf8length(shown, i) : 0;
    if (length != 0) {
      out.append(shown.substr(i, length));
      i += length;
      continue;
    }
    // A newline, 0x0A, gives digits 0 and 10, written as \x0A.
    const char escaped[] = {'\\', 'x', hexdigits[c >> 4], hexdigits[c & 0xF]};
    out.append(escaped, sizeof escaped);
    ++i;
  }
  if (text.size() > shown.size()) out.append("...(").append(std::to_string(text.size())).append(" bytes)");
  return out;
}

bool isaddressliteral(std::string_view text) {
  if (text.empty() || text.size() > kLongestAddress) return false;
  if (text.find(':') == std::string_view::npos) return parseipv4(text).has_value();
  // Only the digits and separators of the IPv6 form: a zone ("%eth0") is refused too.
  if (text.find_first_not_of("0123456789abcdefABCDEF.:") != std::string_view::npos) return false;
  // With an error code, bad text yields false instead of an exception.
  boost::system::error_code error;
  boost::asio::ip::make_address_v6(std::string(text), error);
  return !error;
}
