// Runs the tests of one process inside a fresh temporary working directory, which is
// removed afterwards unless TORVANE_KEEP_TESTDIR is set.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include "uniquename.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
  // The test clients open sockets before any server has started Winsock.
  WSADATA winsock;
  WSAStartup(MAKEWORD(2, 2), &winsock);
#endif
  const auto base = std::filesystem::temp_directory_path();
  const auto dir = base / uniquename("torvane-test-");
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  const int rc = RUN_ALL_TESTS();
  std::filesystem::current_path(base);
  if (std::getenv("TORVANE_KEEP_TESTDIR") == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  } else {
    std::cerr << "test directory kept: " << dir.string() << '\n';
  }
  return rc;
}
