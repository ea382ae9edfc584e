// Runs the tests of one process inside a fresh temporary working directory, which is
// removed afterwards unless TORVANE_KEEP_TESTDIR is set.
#include <cstdlib>
#include <iostream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const auto base = boost::filesystem::temp_directory_path();
  const auto dir = base / boost::filesystem::unique_path("torvane-test-%%%%-%%%%-%%%%");
  boost::filesystem::create_directories(dir);
  boost::filesystem::current_path(dir);
  const int rc = RUN_ALL_TESTS();
  boost::filesystem::current_path(base);
  if (std::getenv("TORVANE_KEEP_TESTDIR") == nullptr) {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(dir, ignored);
  } else {
    std::cerr << "test directory kept: " << dir.string() << '\n';
  }
  return rc;
}
