/*
 * Checks the log record from its levels to its printed line: which source details and time the
 * line shows, how the logger id travels with the record, and how a fatal record explains itself.
 * Records come from one helper with a fixed place in the source, and a pinned clock makes the
 * expected time a constant.
 */
#include "logcore/logmessage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "logtestsupport.hpp"
#include "logcore/timeformat.hpp"

using logtest::at;
using logtest::PinnedClock;

namespace {
// The expected line and file checks further down repeat this path, line number and function name,
// so they must change together.
g3::LogMessage makeRecord(const std::string& id, const std::string& text = "text") {
  g3::LogMessage record("/src/server/WebScoket.cpp", 42, "WebSocket::httpaccept", INFO, id);
  record.write().append(text);
  return record;
}
}  // namespace

TEST(LogLevels, ValuesAndNames) {
  struct Case {
    const LogLevel& level;
    int value;
    const char* text;
    bool fatal;
  };
  const Case cases[] = {
      {DEBUG, 100, "DEBUG", false},
      {INFO, 300, "INFO", false},
      {WARNING, 500, "WARNING", false},
      {FATAL, 1000, "FATAL", true},
      {g3::internal::CONTRACT, 2000, "CONTRACT", true},
      {g3::internal::FATAL_SIGNAL, 2001, "FATAL_SIGNAL", true},
      {g3::internal::FATAL_EXCEPTION, 2002, "FATAL_EXCEPTION", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.level.value, c.value);
    EXPECT_EQ(c.level.text, c.text);
    EXPECT_EQ(g3::internal::isFatalLevel(c.level), c.fatal) << c.text;
    EXPECT_TRUE(g3::levelEnabled(c.level));
  }
}

TEST(LogRecord, TheLineFormatAndItsIndependenceOfTheId) {
  // Has to come before the first record, since the time is part of the line. The records made
  // later in the loop must show the same time to compare equal.
  PinnedClock clock(at(123));
  const g3::LogMessage record = makeRecord("httpmsg", "accept 7 from 1.2.3.4");
  EXPECT_EQ(record.file(), "WebScoket.cpp");
  EXPECT_EQ(record.file_path(), "/src/server/WebScoket.cpp");
  EXPECT_EQ(g3::formatLine(record, &g3::formatDefaultDetails),
            "2024/01/31 23:59:59 000123\tINFO [WebScoket.cpp->WebSocket::httpaccept:42]\taccept 7 from 1.2.3.4\n");
  for (const char* id : {"", "msglog", "HTTPMSG "}) {
    EXPECT_EQ(g3::formatLine(makeRecord(id, "accept 7 from 1.2.3.4"), &g3::formatDefaultDetails),
              g3::formatLine(record, &g3::formatDefaultDetails));
  }
}

TEST(LogRecord, TheIdIsKeptByteForByte) {
  // Case, trailing blanks and tabs all count, so an id must not be trimmed or folded on its way
  // into the record.
  for (const std::string id : {"httpmsg", "", "Httpmsg", "httpmsg ", " msglog\t"}) {
    EXPECT_EQ(makeRecord(id).loggerId(), id);
  }
}

TEST(LogRecord, TheIdSurvivesCopyMoveSwapAndAssignment) {
  const g3::LogMessage original = makeRecord("httpmsg", "one");
  g3::LogMessage copy(original);
  EXPECT_EQ(copy.loggerId(), "httpmsg");
  g3::LogMessage moved(std::move(copy));
  EXPECT_EQ(moved.loggerId(), "httpmsg");
  EXPECT_EQ(moved.message(), "one");

  g3::LogMessage other = makeRecord("msglog", "two");
  // The text is checked along with the id on both sides, so a swap that forgets one of them is
  // caught.
  moved.swap(other);
  EXPECT_EQ(moved.loggerId(), "msglog");
  EXPECT_EQ(moved.message(), "two");
  EXPECT_EQ(other.loggerId(), "httpmsg");
  EXPECT_EQ(other.message(), "one");

  g3::LogMessage assigned = makeRecord("");
  assigned = original;
  EXPECT_EQ(assigned.loggerId(), "httpmsg");
  assigned = makeRecord("msglog");
  EXPECT_EQ(assigned.loggerId(), "msglog");

  const g3::FatalMessage fatal(makeRecord("msglog"), SIGABRT);
  EXPECT_EQ(fatal.loggerId(), "msglog");
  EXPECT_EQ(g3::FatalMessage(fatal).loggerId(), "msglog");
  EXPECT_EQ(fatal.signal_id(), SIGABRT);
}

TEST(LogRecord, TheCrashTextConstructorCarriesTheEmptyId) {
  // A record made from text alone has no place in the source: file and function are empty and the
  // line is 0, but the level is already a fatal one.
  const g3::LogMessage crash("segfault at 0x0");
  EXPECT_EQ(crash.loggerId(), "");
  EXPECT_EQ(crash.level(), g3::internal::FATAL_SIGNAL);
  EXPECT_EQ(crash.file(), "");
  EXPECT_EQ(crash.line(), 0);
  EXPECT_EQ(crash.function(), "");
  EXPECT_EQ(crash.message(), "segfault at 0x0");
}

// The reason depends on the level as well as the signal. Records made from text alone name the
// signal, or give its number if it has no known name, such as 64. The INFO record answers with its
// level even though SIGABRT is passed.
TEST(LogRecord, TheFatalReasonNamesTheSignal) {
  EXPECT_EQ(g3::FatalMessage(g3::LogMessage("x"), SIGSEGV).reason(), "SIGSEGV");
  EXPECT_EQ(g3::FatalMessage(g3::LogMessage("x"), 64).reason(), "UNKNOWN SIGNAL(64)");
  EXPECT_EQ(g3::FatalMessage(makeRecord("msglog"), SIGABRT).reason(), "INFO");
}

TEST(LocalTime, MicrosecondsAndOrdinaryFields) {
  struct Case {
    g3::TimePoint time;
    const char* format;
    const char* text;
  };
  // The third row is one second later than the others, which turns 23:59:59 into 00:00. The
  // fraction is padded with zeros to six digits, so 123 gives 000123, and it may appear more than
  // once in a format.
  const Case cases[] = {
      {at(123), "%Y/%m/%d %H:%M:%S %f6", "2024/01/31 23:59:59 000123"},
      {at(999999), "%Y%m%d_%H%M%S_%f6", "20240131_235959_999999"},
      {at(0, 1), "%f6|%H:%M|%f6", "000000|00:00|000000"},
      {at(5), "plain", "plain"},
      {at(5), "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(g3::localtimeFormatted(c.time, c.format), c.text) << c.format;
}
