// A file name no other test process is using: the stem, 16 random hex digits, the suffix.
#pragma once

#include <cstdio>
#include <random>
#include <string>

inline std::string uniquename(const std::string& stem, const std::string& suffix = "") {
  std::random_device source;
  const unsigned long long bits = (static_cast<unsigned long long>(source()) << 32) ^ source();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", bits);
  return stem + hex + suffix;
}
