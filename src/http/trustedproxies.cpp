/*
 * Tells whether an IPv4 peer belongs to a configured set of networks. Address text becomes a
 * host-order number in parseipv4, assign turns a list into pairs of network and mask, and contains
 * masks an address and compares it with each pair. The two sides agree because a network is stored
 * already masked.
 */
#include "http/trustedproxies.hpp"

#include <optional>
#include <string_view>

namespace {

constexpr std::uint32_t loopbacknetwork = 0x7f000000;  // 127.0.0.0/8
constexpr std::uint32_t loopbackmask = 0xff000000;
constexpr unsigned maxprefix = 32;

std::string_view trimblanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal number of 1 to 3 digits without a leading zero (so "010" is no octal
// surprise), at most `limit`.
std::optional<unsigned> readnumber(std::string_view text, unsigned limit) {
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > limit) return std::nullopt;
  return value;
}

std::uint32_t prefixmask(unsigned prefix) {
  // A 32-bit value must not be shifted by 32, so prefix 0 is handled apart. Prefix 20 shifts by 12
  // and gives 0xfffff000.
  return prefix == 0 ? 0 : ~std::uint32_t{0} << (maxprefix - prefix);
}

}  // namespace

std::optional<std::uint32_t> parseipv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    // The first three numbers need a dot behind them and the fourth must have none: "1.2.3" fails
    // at the third number, "1.2.3.4.5" at the fourth.
    if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
    const auto octet = readnumber(text.substr(0, dot), 255);
    if (!octet) return std::nullopt;
    address = (address << 8) | *octet;
    text = part < 3 ? text.substr(dot + 1) : std::string_view{};
  }
  return address;
}

TrustedProxies::TrustedProxies() : ranges{{loopbacknetwork, loopbackmask}} {}

bool TrustedProxies::assign(const std::string& list) {
  std::vector<Range> parsed;
  std::string_view rest(list);
  // A list of blanks only is the empty set: no peer is trusted.
  if (trimblanks(rest).empty()) {
    ranges.clear();
    return true;
  }
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = trimblanks(rest.substr(0, comma));
    const std::size_t slash = item.find('/');
    const auto address = parseipv4(item.substr(0, slash));
    // An empty item, as a trailing comma leaves, fails here too. Only `parsed` has been filled so
    // far, so the old set stays.
    if (!address) return false;
    unsigned prefix = maxprefix;
    if (slash != std::string_view::npos) {
      const auto bits = readnumber(item.substr(slash + 1), maxprefix);
      if (!bits) return false;
      prefix = *bits;
    }
    const std::uint32_t mask = prefixmask(prefix);
    parsed.push_back(Range{*address & mask, mask});
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  ranges = std::move(parsed);
  return true;
}

bool TrustedProxies::contains(std::uint32_t address) const {
  for (const Range& range : ranges) {
    // A "/0" item has mask and network 0 and so matches every address.
    if ((address & range.mask) == range.network) return true;
  }
  return false;
}

bool TrustedProxies::contains(const std::string& address) const {
  const auto parsed = parseipv4(address);
  return parsed && contains(*parsed);
}
