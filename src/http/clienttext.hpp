// Bytes a client sent, made fit for a log line: bounded, and escaped so that they can
// neither end the line nor reach a terminal as control sequences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// At most this many of the client's bytes go into one log statement.
inline constexpr std::size_t kClientTextLimit = 256;

// The first kClientTextLimit bytes of `text`, with control bytes (below 0x20, 0x7F)
// and bytes that are not part of valid UTF-8 written as \xHH; when `text` is longer,
// followed by "..." and its whole length, as "...(29800 bytes)".
std::string clienttext(std::string_view text);

// True when `text` is an IPv4 address in dotted decimal or an IPv6 address, with
// nothing else around it (no zone, port or brackets).
bool isaddressliteral(std::string_view text);
