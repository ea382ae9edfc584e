/*
 * Reads two figures about another process from /proc, its resident memory and its open descriptor
 * count, giving -1 when the source cannot be opened.
 */
#include "procmem.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace loadgen {

long long residentbytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    long long kib = -1;
    std::string unit;
    // "VmRSS: 2048 kB" gives 2048 * 1024 = 2097152 bytes; a field that does not parse, or another
    // unit, gives -1.
    fields >> kib >> unit;
    return kib >= 0 && unit == "kB" ? kib * 1024 : -1;
  }
  return -1;
}

long long opendescriptors(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return -1;
  long long n = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return -1;
    ++n;
  }
  return n;
}

}  // namespace loadgen
