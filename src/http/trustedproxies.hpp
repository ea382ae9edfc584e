// The peers whose "cf-connecting-ip" header is believed: IPv4 addresses and CIDR ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An IPv4 address in strict dotted decimal (four numbers 0 to 255, no leading zeros,
// nothing around them), in host byte order. Written out because some platforms'
// parsers also take the old short and octal forms ("1.2.3", "01.1.1.1").
std::optional<std::uint32_t> parseipv4(std::string_view text);

class TrustedProxies {
 public:
  // The default: any loopback address (127.0.0.0/8).
  TrustedProxies();

  // Replaces the set with a comma-separated list such as "127.0.0.1, 173.245.48.0/20".
  // Returns false, leaving the set unchanged, when any item does not parse.
  bool assign(const std::string& list);

  // `address` in host byte order.
  bool contains(std::uint32_t address) const;
  // `address` in dotted decimal; false when it does not parse.
  bool contains(const std::string& address) const;

 private:
  struct Range {
    std::uint32_t network;
    std::uint32_t mask;
  };
  std::vector<Range> ranges;
};
