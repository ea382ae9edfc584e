// A fatal exception in a host thread (crashhost.exe): the record with the exception's
// code and a stack dump in the empty-id file, every sink's shutdown text, and the
// process ending with the exception's code.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Starts a child process that takes a fatal exception, then checks its exit code and the logs it
// left. Each case writes the configuration, waits for the child to end, and only then reads the
// three log directories, so no file is still being written. All paths are relative, so child and
// test share the working directory, and logs left there by an earlier run are counted too.
struct Case {
  const char* kind;
  DWORD code;
  const char* text;
};

// Joins the contents of every file in the directory. A count other than one is recorded as a
// failure, but the text is still returned so that the caller's checks can print it.
std::string onlyfile(const std::filesystem::path& directory) {
  std::string all;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    all += text.str();
    ++files;
  }
  EXPECT_EQ(files, 1) << directory;
  return all;
}

std::size_t countof(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Runs crashhost.exe in the working directory; its exit code, or 0 when it did not end
// within a minute.
DWORD runcrashhost(const char* kind) {
  // The quotes keep a path with spaces as one token, because with no application name given
  // CreateProcessA takes the program from the command line.
  std::string line = std::string("\"") + TORVANE_CRASHHOST + "\" " + kind;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "CreateProcess: " << GetLastError();
    return 0;
  }
  // Stays 0 on a timeout, which matches neither expected exception code.
  DWORD code = 0;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 1);
    ADD_FAILURE() << "crashhost did not end";
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the kind instead of the
// struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.kind; }

}  // namespace

class FatalException : public testing::TestWithParam<Case> {};

TEST_P(FatalException, IsReportedUnderTheEmptyIdEverySinkClosesAndTheProcessEndsWithItsCode) {
  const Case c = GetParam();
  // The temporary stream is destroyed at the semicolon, so the file is complete before the child
  // starts.
  std::ofstream("webcnf.ini") << "[web]\nport=0\n";
  EXPECT_EQ(runcrashhost(c.kind), c.code);

  const std::string dump = onlyfile("logdir");
  const std::string http = onlyfile("httpdir");
  const std::string msg = onlyfile("webscoket");
  EXPECT_EQ(countof(dump, "\tFATAL_EXCEPTION [->:0]\t\n\tReceived fatal exception: " + std::string(c.text)), 1u)
      << dump;
  EXPECT_EQ(countof(dump, "STACKDUMP"), 1u) << dump;
  EXPECT_EQ(countof(dump, "\t#0 0x"), 1u) << "at least one frame: " << dump;
  EXPECT_EQ(countof(dump, "Exiting after fatal event  (FATAL_EXCEPTION). Fatal type:  FATAL_EXCEPTION\n"), 1u);
  // Searching back from size - 2 skips the final newline, so the right side is where the last line
  // begins. For "a\n shutdown at: x\n" both sides are 2.
  EXPECT_EQ(dump.rfind(" shutdown at: "), dump.rfind('\n', dump.size() - 2) + 1) << "the last line: " << dump;
  EXPECT_EQ(countof(http, "httpmsg shutdown at: "), 1u) << http;
  EXPECT_EQ(countof(msg, "msglog shutdown at: "), 1u) << msg;
  EXPECT_EQ(countof(http + msg, "FATAL"), 0u);
}

INSTANTIATE_TEST_SUITE_P(HostThread, FatalException,
                         testing::Values(Case{"access", EXCEPTION_ACCESS_VIOLATION,
                                              "EXCEPTION_ACCESS_VIOLATION (0xC0000005)"},
                                         Case{"divide", EXCEPTION_INT_DIVIDE_BY_ZERO,
                                              "EXCEPTION_INT_DIVIDE_BY_ZERO (0xC0000094)"}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.kind); });
