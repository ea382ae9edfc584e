// Runs a command through the host's /bin/sh: its exit status, and in `output` what it
// wrote to standard output. The clients the tests use (curl, python3, openssl) are the
// host's. Under Wine a Windows test reaches them this way too: Wine starts an ELF
// program directly, in the Unix directory of the current directory, but hands it
// neither pipes nor a process handle, so the command leaves its output and status in
// files, the status last.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "uniquename.hpp"
#else
#include <sys/wait.h>

#include <cstdio>
#endif

namespace testshell {

#ifdef _WIN32
namespace detail {
inline std::string readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One argument of a Windows command line, quoted the way the runtime splits it again.
inline std::string quoted(const std::string& argument) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}
}  // namespace detail

// Waits at most `limit` for the command to finish; -1 when it did not start or finish.
inline int run(const std::string& command, std::string* output = nullptr,
               std::chrono::seconds limit = std::chrono::seconds(120)) {
  const std::string base = uniquename(".shell-");
  const std::string script = "{ " + command + "\n} > " + base + ".out; echo $? > " + base + ".tmp; mv " + base +
                             ".tmp " + base + ".rc";
  std::string line = "Z:\\bin\\sh -c " + detail::quoted(script);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (GetFileAttributesA((base + ".rc").c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (output != nullptr) *output = detail::readall(base + ".out");
  const int status = std::atoi(detail::readall(base + ".rc").c_str());
  std::remove((base + ".out").c_str());
  std::remove((base + ".rc").c_str());
  return status;
}
#else
inline int run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) text += chunk;
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace testshell
