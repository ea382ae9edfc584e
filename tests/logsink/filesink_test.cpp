/*
 * Checks the file sink byte for byte: the helpers that clean prefixes, build names and open
 * streams, the switch to a new file at a size limit, and the ways a sink starts, fails and shuts
 * down. A pinned clock and records of exact length make names and contents predictable. Building a
 * record also sets that clock, so a test that wants another time for the sink sets it afterwards.
 * Paths are relative and names such as "blocker" recur, so each test needs a fresh working
 * directory. Destroying the sink writes the shutdown text and closes the file.
 */
#include "logsink/filesink.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <filesystem>

#include "logtestsupport.hpp"

namespace fs = std::filesystem;
using logtest::at;
using logtest::CapturedStderr;
using logtest::filesIn;
using logtest::PinnedClock;
using logtest::readFile;

namespace {

// The stamps as the sink writes them, in lines and in file names.
constexpr char kT0Line[] = "2024/01/31 23:59:59 000123";
constexpr char kT0Name[] = "20240131_235959_000123";

// Makes a record stamped `when`, which works only while a PinnedClock exists. The clock stays at
// that time after the call, and the default puts it back to at(123), so any later time meant for
// the sink has to be set after the last record is built.
g3::LogMessageMover record(const std::string& text, g3::TimePoint when = at(123)) {
  PinnedClock::set(when);
  auto message = std::make_unique<g3::LogMessage>("/src/dir/sinktest.cpp", 7, "Sink::test", INFO, "httpmsg");
  message->write().append(text);
  return g3::LogMessageMover(std::move(message));
}

// A record whose whole line, line end included, is `length` bytes.
g3::LogMessageMover recordOfLength(std::size_t length, char fill) {
  // The frame is the line of an empty message. `length` must not be smaller, because the unsigned
  // difference would wrap round to a huge count. With a frame of 62 bytes, a length of 100 leaves
  // 38 fill characters.
  const std::size_t frame = g3::formatLine(*record("").get(), &g3::formatDefaultDetails).size();
  return record(std::string(length - frame, fill));
}

// Takes over the record it formats, so tests build an equal second one to hand to the sink.
std::string lineOf(g3::LogMessageMover message) { return g3::formatLine(*message.get(), &g3::formatDefaultDetails); }

std::unique_ptr<g3::FileSink> makeSink(const std::string& prefix, const std::string& directory,
                                       const std::string& id, bool rotating, std::uint64_t limit) {
  return std::make_unique<g3::FileSink>(prefix, directory, id, rotating, limit);
}

}  // namespace

TEST(FileSinkNames, CheckPrefixAcceptsPlainPrefixesSilently) {
  for (const std::string prefix : {"log", "filedump", "my-log_1", "\xc3\xa9t\xc3\xa9"}) {
    CapturedStderr err;
    EXPECT_TRUE(g3::checkPrefix(prefix)) << prefix;
    EXPECT_EQ(err.text(), "") << prefix;
  }
}

TEST(FileSinkNames, CheckPrefixNamesTheFirstIllegalCharacter) {
  struct Case {
    std::string prefix;
    std::string complaint;
  };
  // The second prefix has two illegal characters, '#' and a blank, and only the first is named.
  // The empty prefix has a text of its own.
  const std::vector<Case> cases = {
      {"my log", "Illegal character [ ] in logname prefix: [my log]\n"},
      {"a#b c", "Illegal character [#] in logname prefix: [a#b c]\n"},
      {"x\"y", "Illegal character [\"] in logname prefix: [x\"y]\n"},
      {"", "Empty filename prefix is not allowed\n"},
  };
  for (const auto& c : cases) {
    CapturedStderr err;
    EXPECT_FALSE(g3::checkPrefix(c.prefix)) << c.prefix;
    EXPECT_EQ(err.text(), c.complaint) << c.prefix;
  }
  for (char bad : std::string("/,|<>:#$%{}[]'\"^!?+* ")) {
    CapturedStderr err;
    EXPECT_FALSE(g3::checkPrefix(std::string("a") + bad)) << bad;
  }
}

TEST(FileSinkNames, CleanPrefixRemovesBlanksSeparatorsAndDots) {
  {
    CapturedStderr err;
    // Cleaning takes characters out before the prefix is checked: the ':' here is one that
    // checkPrefix() refuses, but it is already gone, so no complaint follows.
    EXPECT_EQ(g3::cleanPrefix(" my.log:1 "), "mylog1");
    EXPECT_EQ(g3::cleanPrefix("a\tb\nc\vd\fe\rf\\g/h"), "abcdefgh");
    EXPECT_EQ(g3::cleanPrefix("keep-_\xff"), "keep-_\xff");
    EXPECT_EQ(err.text(), "");
  }
  {
    CapturedStderr err;
    EXPECT_EQ(g3::cleanPrefix("./:. \\/"), "");
    EXPECT_EQ(err.text(), "Empty filename prefix is not allowed\n");
  }
  {
    CapturedStderr err;
    // '#' is not among the characters taken out. It reaches the check, which names it, and the
    // result is empty rather than "ab".
    EXPECT_EQ(g3::cleanPrefix("a#b"), "");
    EXPECT_EQ(err.text(), "Illegal character [#] in logname prefix: [a#b]\n");
  }
}

TEST(FileSinkNames, JoinLogPath) {
  // Separators and blanks at the end are trimmed in any mix, backslashes become "/", and a single
  // "/" joins the name. A directory of nothing but these is trimmed away, so it means the working
  // directory and not the root, while the leading "/" of "/abs" stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"httpdir", "httpdir/f.log"},
      {"", "f.log"},
      {"a/b//", "a/b/f.log"},
      {"a/ / ", "a/f.log"},
      {"a\\b\\", "a/b/f.log"},
      {"/ \\ /", "f.log"},
      {"/abs", "/abs/f.log"},
  };
  for (const auto& [directory, path] : cases) EXPECT_EQ(g3::joinLogPath(directory, "f.log"), path) << directory;
}

TEST(FileSinkNames, MakeLogFileNameInEachForm) {
  PinnedClock clock(at(123));
  EXPECT_EQ(g3::makeLogFileName("filedump", "", false), "filedump.log");
  EXPECT_EQ(g3::makeLogFileName("filedump", "", true), std::string("filedump.") + kT0Name + ".log");
  EXPECT_EQ(g3::makeLogFileName("log", "httpmsg", true), std::string("log.httpmsg.") + kT0Name + ".log");
  EXPECT_EQ(g3::makeLogFileName("log", "msglog", false), "log.msglog.log");
  // Time is the only thing that varies between two stamped names, so with the clock pinned they
  // are equal. The rotation tests therefore move the clock before a switch.
  EXPECT_EQ(g3::makeLogFileName("log", "", true), g3::makeLogFileName("log", "", true));
  PinnedClock::set(at(0, 1));
  EXPECT_EQ(g3::makeLogFileName("log", "", true), "log.20240201_000000_000000.log");
  EXPECT_EQ(g3::headerBanner("anything"), "");
}

TEST(FileSinkStreams, OpenLogStreamAppends) {
  logtest::writeFile("existing.log", "first\n");
  std::ofstream stream;
  // Opens for appending, so an existing file keeps its text. Continuing one unstamped file across
  // runs depends on this.
  ASSERT_TRUE(g3::openLogStream("existing.log", stream));
  stream << "second\n";
  stream.close();
  EXPECT_EQ(readFile("existing.log"), "first\nsecond\n");

  auto owned = g3::newLogStream("existing.log");
  ASSERT_TRUE(owned);
  *owned << "third\n";
  owned.reset();
  EXPECT_EQ(readFile("existing.log"), "first\nsecond\nthird\n");
}

TEST(FileSinkStreams, OpenLogStreamInAMissingDirectoryFailsWithTheTwoLineText) {
  const std::string expected =
      "FILE ERROR:  could not open log file:[nodir/x.log]\n\t\t std::ios_base state = 4\n";
  {
    CapturedStderr err;
    std::ofstream stream;
    // The opening functions do not make a missing directory, as the last expectation checks; the
    // sink's constructor does that.
    EXPECT_FALSE(g3::openLogStream("nodir/x.log", stream));
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(err.text(), expected);
  }
  {
    CapturedStderr err;
    EXPECT_EQ(g3::newLogStream("nodir/x.log"), nullptr);
    EXPECT_EQ(err.text(), expected);
  }
  EXPECT_FALSE(fs::exists("nodir"));
}

// Limit 250, lines of 100 bytes: lines 1-2 in the first file, 3-5 in the second,
// 6 in the third; each switch leaves its notices in both files.
TEST(FileSinkRotation, TheRotationExampleFileForFileAndLineForLine) {
  PinnedClock clock(at(123));
  auto sink = makeSink("log", "rot", "httpmsg", true, 250);
  const std::string first = std::string("rot/log.") + kT0Name + ".log";
  ASSERT_EQ(sink->currentLogPath(), first);

  std::vector<std::string> lines;
  for (char c = '1'; c <= '6'; ++c) {
    lines.push_back(lineOf(recordOfLength(100, c)));
    ASSERT_EQ(lines.back().size(), 100u);
  }
  const std::string second = "rot/log.20240201_000001_000000.log";
  const std::string third = "rot/log.20240201_000002_000000.log";
  for (int i = 0; i < 6; ++i) {
    auto entry = recordOfLength(100, static_cast<char>('1' + i));
    if (i == 2) PinnedClock::set(at(0, 2));
    if (i == 5) PinnedClock::set(at(0, 3));
    sink->writeEntry(entry);
  }
  EXPECT_EQ(sink->currentLogPath(), third);
  PinnedClock::set(at(0, 4));
  {
    CapturedStderr err;
    sink.reset();
    // Standard error gets the path as a second line; the file itself ends with the first.
    EXPECT_EQ(err.text(), "httpmsg shutdown at: 2024/02/01 00:00:03 000000\nLog file at: [" + third + "]\n");
  }

  EXPECT_EQ(filesIn("rot"), (std::vector<std::string>{fs::path(first).filename().string(),
                                                      fs::path(second).filename().string(),
                                                      fs::path(third).filename().string()}));
  EXPECT_EQ(readFile(first), lines[0] + lines[1] + "2024/02/01 00:00:01 000000\n\tChanging log file from : " + first +
                                 "\n\tto new location: " + second + "\n");
  EXPECT_EQ(readFile(second), "2024/02/01 00:00:01 000000\n\tNew log file. The previous log file was at: " + first +
                                  "\n" + lines[2] + lines[3] + lines[4] +
                                  "2024/02/01 00:00:02 000000\n\tChanging log file from : " + second +
                                  "\n\tto new location: " + third + "\n");
  EXPECT_EQ(readFile(third), "2024/02/01 00:00:02 000000\n\tNew log file. The previous log file was at: " + second +
                                 "\n" + lines[5] + "httpmsg shutdown at: 2024/02/01 00:00:03 000000\n");
}

// A burst received as one batch is cut at each switch: the files hold the same bytes as
// when every line is written and flushed on its own.
TEST(FileSinkRotation, ABatchSwitchesAtTheSameLineAsSingleEntries) {
  struct Case {
    std::uint64_t limit;
    std::vector<std::size_t> lengths;
    std::size_t files;
  };
  // In the second case 100 + 100 reaches 200 and switches. The count restarts at 0 without the
  // line that caused it, and 99 + 101 reaches 200 again: two switches, three files.
  const std::vector<Case> cases = {
      {250, {100, 100, 100, 100, 100, 100}, 3},  // the rotation example
      {200, {100, 100, 99, 101, 100}, 3},        // exactly at the limit, twice
      {50, {80, 80, 70, 80}, 5},                 // lines longer than the limit
      {0, {100, 100, 100}, 1},                   // no limit
  };
  for (const Case& c : cases) {
    auto writeAll = [&c](bool batched) {
      PinnedClock clock(at(0, 10));
      auto sink = makeSink("log", "rot", "httpmsg", true, c.limit);
      for (std::size_t i = 0; i < c.lengths.size(); ++i) {
        auto entry = recordOfLength(c.lengths[i], static_cast<char>('a' + i));
        // Each line arrives at its own second, and a switch puts the current time into names and
        // notices. Equal files therefore show that receive() switches when the line arrives, not
        // later in flush().
        PinnedClock::set(at(0, 11 + static_cast<std::int64_t>(i)));
        if (batched) {
          sink->receive(*entry.get());
        } else {
          sink->writeEntry(entry);
        }
      }
      if (batched) sink->flush();
      {
        CapturedStderr err;
        sink.reset();
      }
      std::vector<std::string> files;
      for (const auto& name : filesIn("rot")) files.push_back(name + "\n" + readFile(fs::path("rot") / name));
      // Both runs give their first file the same name, so files left behind would be appended to
      // by the next run.
      fs::remove_all("rot");
      return files;
    };
    const auto single = writeAll(false);
    const auto batched = writeAll(true);
    EXPECT_EQ(batched, single) << "limit " << c.limit;
    EXPECT_EQ(single.size(), c.files) << "limit " << c.limit;
  }
}

// receive() holds the text back; flush() writes it, and only it.
TEST(FileSinkRotation, ReceivedLinesReachTheFileAtTheFlush) {
  PinnedClock clock(at(123));
  auto sink = makeSink("log", "held", "", false, 0);
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    auto entry = record("held " + std::to_string(i));
    expected += lineOf(record("held " + std::to_string(i)));
    sink->receive(*entry.get());
  }
  EXPECT_EQ(readFile("held/log.log"), "");
  sink->flush();
  EXPECT_EQ(readFile("held/log.log"), expected);
  sink->flush();
  EXPECT_EQ(readFile("held/log.log"), expected);
}

TEST(FileSinkRotation, ACountThatReachesTheLimitExactlySwitches) {
  struct Case {
    std::uint64_t limit;
    std::size_t files;
  };
  // The incoming line is counted before it is written, and reaching the limit is enough. With the
  // second line the count is 200, so the limits 200 and 199 switch and 201 does not.
  for (const Case c : {Case{200, 2}, Case{201, 1}, Case{199, 2}}) {
    PinnedClock clock(at(0, 10));
    const std::string dir = "exact" + std::to_string(c.limit);
    auto sink = makeSink("log", dir, "", true, c.limit);
    auto one = recordOfLength(100, 'a');
    auto two = recordOfLength(100, 'b');
    PinnedClock::set(at(0, 11));
    sink->writeEntry(one);
    sink->writeEntry(two);
    sink.reset();
    EXPECT_EQ(filesIn(dir).size(), c.files) << c.limit;
  }
}

TEST(FileSinkRotation, LimitZeroNeverSwitches) {
  PinnedClock clock(at(123));
  auto sink = makeSink("log", "nolimit", "", true, 0);
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    auto entry = recordOfLength(100, 'z');
    expected += lineOf(recordOfLength(100, 'z'));
    sink->writeEntry(entry);
  }
  sink.reset();
  ASSERT_EQ(filesIn("nolimit").size(), 1u);
  EXPECT_EQ(logtest::onlyFileIn("nolimit"), expected + " shutdown at: 2024/01/31 23:59:59 000123\n");
}

TEST(FileSinkRotation, ALineLongerThanTheLimitSwitchesOnEveryEntry) {
  PinnedClock clock(at(0, 100));
  auto sink = makeSink("log", "long", "", true, 50);
  std::vector<std::string> lines;
  // Even the first line switches, as 80 is over 50 with nothing written before it. Three lines
  // therefore leave four files, and the first holds no record, only the notice of the change.
  for (int i = 0; i < 3; ++i) {
    auto entry = recordOfLength(80, static_cast<char>('a' + i));
    lines.push_back(lineOf(recordOfLength(80, static_cast<char>('a' + i))));
    PinnedClock::set(at(0, 101 + i));
    sink->writeEntry(entry);
  }
  sink.reset();
  // The stamps have a fixed width, so sorting by name is sorting by time, and names[i] is the file
  // opened for lines[i - 1].
  const auto names = filesIn("long");
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(logtest::count(readFile(fs::path("long") / names[0]), "Changing log file"), 1u);
  for (std::size_t i = 1; i < names.size(); ++i) {
    const std::string text = readFile(fs::path("long") / names[i]);
    EXPECT_EQ(logtest::count(text, lines[i - 1]), 1u) << names[i];
    EXPECT_EQ(logtest::count(text, "\n\tNew log file. The previous log file was at: "), 1u) << names[i];
    EXPECT_EQ(logtest::count(text, "\tINFO ["), 1u) << names[i];
  }
}

// The directory moves away under the open file, so every new file fails to open.
TEST(FileSinkRotation, AFailedSwitchWritesOneNoticePerEntryIntoTheOldFile) {
  PinnedClock clock(at(123));
  auto sink = makeSink("log", "failing", "", true, 150);
  const std::string first = std::string("log.") + kT0Name + ".log";
  // The open file follows the rename, so the sink goes on writing into moved/, while a new name
  // under failing/ has no directory to be opened in.
  fs::rename("failing", "moved");

  std::string expected;
  for (int i = 0; i < 4; ++i) {
    auto entry = recordOfLength(100, static_cast<char>('a' + i));
    const std::string line = lineOf(recordOfLength(100, static_cast<char>('a' + i)));
    PinnedClock::set(at(0, 10 + i));
    // For i = 0 this would give the second as a single digit, but the stamp is used only from i =
    // 1 on, where it is 10 or more.
    const std::string stamp = "2024/02/01 00:00:" + std::to_string(9 + i) + " 000000";
    const std::string prospect = "failing/log.20240201_0000" + std::to_string(9 + i) + "_000000.log";
    // The first line counts 100, below 150. The second makes 200, and a failed switch does not
    // restart the count, so the switch is tried again for each later line.
    if (i > 0) {
      // The notice begins with a line end and has none at its end, so the record follows directly
      // behind the file name.
      expected += "\n" + stamp + " Unable to change log file. Illegal filename or busy? Unsuccessful log name was: " + prospect;
    }
    expected += line;
    CapturedStderr err;
    sink->writeEntry(entry);
    EXPECT_EQ(err.text(), i > 0 ? "FILE ERROR:  could not open log file:[" + prospect + "]\n\t\t std::ios_base state = 4\n" : "");
  }
  EXPECT_EQ(sink->currentLogPath(), "failing/" + first);
  {
    CapturedStderr err;
    sink.reset();
  }
  EXPECT_EQ(filesIn("moved"), std::vector<std::string>{first});
  EXPECT_EQ(readFile(fs::path("moved") / first), expected + " shutdown at: 2024/02/01 00:00:12 000000\n");
}

TEST(FileSinkFiles, EachCombinationOfFlagAndLimitNamesItsFiles) {
  PinnedClock clock(at(123));
  {  // flag on, no limit: one stamped file for the run
    auto sink = makeSink("filedump", "dump", "", true, 0);
    EXPECT_EQ(sink->currentLogPath(), std::string("dump/filedump.") + kT0Name + ".log");
  }
  {  // flag off with a limit: the first file is unstamped, the later ones stamped
    auto sink = makeSink("log", "mixed", "", false, 150);
    EXPECT_EQ(sink->currentLogPath(), "mixed/log.log");
    auto one = recordOfLength(100, 'a');
    auto two = recordOfLength(100, 'b');
    PinnedClock::set(at(0, 5));
    // The limit alone brings about the switch, though the flag is off: 100 + 100 passes 150. The
    // new name needs a stamp, because the unstamped one is the file being left.
    sink->writeEntry(one);
    sink->writeEntry(two);
    EXPECT_EQ(sink->currentLogPath(), "mixed/log.20240201_000004_000000.log");
  }
  {  // flag off, no limit: the same unstamped file, continued across runs
    // Each pass destroys its sink, so the second appends to the file of the first: two shutdown
    // texts, with the records in the order of the runs.
    for (int run = 0; run < 2; ++run) {
      auto sink = makeSink("filedump", "same", "msglog", false, 0);
      EXPECT_EQ(sink->currentLogPath(), "same/filedump.log");
      auto entry = record("run " + std::to_string(run));
      sink->writeEntry(entry);
    }
    const std::string text = readFile("same/filedump.log");
    EXPECT_EQ(logtest::count(text, "msglog shutdown at: "), 2u);
    EXPECT_LT(text.find("\trun 0\n"), text.find("\trun 1\n"));
  }
}

TEST(FileSinkFiles, TheFirstEntryWritesNoHeaderAndAnEmptyDirectoryUsesTheBareName) {
  PinnedClock clock(at(123));
  auto sink = makeSink("log", "", "msglog", false, 0);
  // An empty directory adds no "./", unlike the fallback to the working directory, whose path is
  // "./log.log".
  EXPECT_EQ(sink->currentLogPath(), "log.log");
  auto entry = record("only line");
  const std::string line = lineOf(record("only line"));
  sink->writeEntry(entry);
  sink.reset();
  EXPECT_EQ(readFile("log.log"), line + "msglog shutdown at: 2024/01/31 23:59:59 000123\n");
}

TEST(FileSinkFiles, TheDirectoryIsMadeLevelByLevel) {
  fs::create_directories("a");
  logtest::writeFile("a/keep.txt", "kept");
  PinnedClock clock(at(123));
  auto sink = makeSink("log", "a/b/c", "", false, 0);
  EXPECT_TRUE(fs::is_directory("a/b/c"));
  EXPECT_EQ(sink->currentLogPath(), "a/b/c/log.log");
  EXPECT_EQ(readFile("a/keep.txt"), "kept");
  sink.reset();
  EXPECT_EQ(filesIn("a/b/c"), std::vector<std::string>{"log.log"});
}

TEST(FileSinkFiles, AnAbsoluteDirectoryIsMadeWhereItIsNamed) {
  const fs::path absolute = fs::current_path() / "abs" / "logs";
  PinnedClock clock(at(123));
  auto sink = makeSink("log", absolute.string(), "", false, 0);
  EXPECT_TRUE(fs::is_directory(absolute));
  EXPECT_EQ(sink->currentLogPath(), (absolute / "log.log").generic_string());
}

#ifdef _WIN32
// Windows takes both separators: a directory written with backslashes is made level by
// level, loses its trailing separators, and is joined with "/".
TEST(FileSinkFiles, ABackslashDirectoryIsMadeLevelByLevel) {
  PinnedClock clock(at(123));
  auto sink = makeSink("log", "nested\\logs\\", "", false, 0);
  EXPECT_TRUE(fs::is_directory(fs::path("nested") / "logs"));
  EXPECT_EQ(sink->currentLogPath(), "nested/logs/log.log");
  EXPECT_TRUE(fs::exists(fs::path("nested") / "logs" / "log.log"));
}
#endif

TEST(FileSinkFiles, ARegularFileInTheWayFallsBackToTheWorkingDirectory) {
  logtest::writeFile("blocker", "not a directory");
  PinnedClock clock(at(123));
  CapturedStderr err;
  // The failure is met when the file is opened, not when the directory is made, and the sink then
  // tries the same file name in the working directory.
  auto sink = makeSink("log", "blocker", "", false, 0);
  EXPECT_EQ(err.text(),
            "FILE ERROR:  could not open log file:[blocker/log.log]\n\t\t std::ios_base state = 4\n"
            "Cannot write log file to location, attempting current directory\n");
  EXPECT_EQ(sink->currentLogPath(), "./log.log");
  EXPECT_TRUE(fs::is_regular_file("log.log"));
  EXPECT_EQ(readFile("blocker"), "not a directory");
}

TEST(FileSinkFiles, ALevelBelowARegularFileThrowsTheFilesystemError) {
  logtest::writeFile("blocker", "not a directory");
  CapturedStderr err;
  // Here a directory would have to be made below a regular file, which fails before any file is
  // opened. There is no fallback for that and no text; the exception is all the caller gets.
  EXPECT_THROW(makeSink("log", "blocker/sub", "", true, 0), fs::filesystem_error);
  EXPECT_EQ(err.text(), "");
}

TEST(FileSinkFiles, NoFileAtAllEndsConstructionWithAnError) {
  logtest::writeFile("blocker", "not a directory");
  fs::create_directories("log.log");  // the fallback name is taken by a directory
  PinnedClock clock(at(123));
  CapturedStderr err;
  try {
    makeSink("log", "blocker", "", false, 0);
    FAIL() << "constructed without a file";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot open log file at startup");
  }
  const std::string text = err.text();
  EXPECT_EQ(logtest::count(text, "FILE ERROR:  could not open log file:["), 2u) << text;
  // An object whose constructor throws is not destroyed as a whole, so its destructor does not run
  // and no shutdown text may appear.
  EXPECT_EQ(logtest::count(text, "shutdown at"), 0u) << text;
}

#ifndef _WIN32
// Every write fails (the file is /dev/full): one text on standard error, and the sink
// goes on writing, counting and shutting down.
TEST(FileSinkFiles, AFailingWriteIsReportedOnceAndTheSinkGoesOn) {
  fs::create_directories("full");
  // The link has the name the sink will open, so what it writes goes to the device, which refuses
  // it for lack of space.
  fs::create_symlink("/dev/full", "full/log.log");
  PinnedClock clock(at(123));
  CapturedStderr err;
  {
    auto sink = makeSink("log", "full", "msglog", false, 0);
    for (int i = 0; i < 3; ++i) {
      auto entry = record("lost " + std::to_string(i));
      sink->writeEntry(entry);
    }
  }
  EXPECT_EQ(err.text(),
            "FILE ERROR:  could not write log file:[full/log.log]\n"
            "msglog shutdown at: 2024/01/31 23:59:59 000123\nLog file at: [full/log.log]\n");
}
#endif

TEST(FileSinkFiles, TheShutdownTextBeginsWithABlankForTheEmptyId) {
  PinnedClock clock(at(123));
  auto sink = makeSink("filedump", "logdir", "", true, 0);
  // Moved after construction: the file name keeps the time of opening, 000123, and the shutdown
  // text takes the time of closing, 000456.
  PinnedClock::set(at(456));
  CapturedStderr err;
  sink.reset();
  const std::string path = std::string("logdir/filedump.") + kT0Name + ".log";
  EXPECT_EQ(err.text(), " shutdown at: 2024/01/31 23:59:59 000456\nLog file at: [" + path + "]\n");
  EXPECT_EQ(readFile(path), " shutdown at: 2024/01/31 23:59:59 000456\n");
}

TEST(FileSinkFiles, AnIllegalPrefixThrowsAfterTheThreeTexts) {
  // Cleaning gives the first text and an empty prefix, checking that empty result gives the
  // second, and the third quotes the prefix as it was passed. For " . " cleaning removes
  // everything, so the first two are the same.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"my#log",
       "Illegal character [#] in logname prefix: [my#log]\n"
       "Empty filename prefix is not allowed\n"
       "log: forced abort due to illegal log prefix [my#log]\n"},
      {" . ",
       "Empty filename prefix is not allowed\n"
       "Empty filename prefix is not allowed\n"
       "log: forced abort due to illegal log prefix [ . ]\n"},
  };
  for (const auto& [prefix, texts] : cases) {
    CapturedStderr err;
    EXPECT_THROW(makeSink(prefix, "d", "", true, 0), std::invalid_argument) << prefix;
    EXPECT_EQ(err.text(), texts) << prefix;
  }
  // The prefix is checked before the directory is made, so a refused sink leaves nothing on disk.
  EXPECT_FALSE(fs::exists("d"));
}
