/*
 * Checks how a record travels from a LOGID statement through the bound worker to the sinks
 * attached under its id, and what becomes of it when there is no worker, no sink, a throwing sink
 * or a fatal event. Typically a test binds a worker, attaches sinks, logs, and destroys the
 * worker, which first delivers what is still queued; then it compares stores and files. The
 * binding belongs to the whole process, so one worker must be gone before another can be bound.
 * The fatal cases run in a child process, and the parent reads the files it leaves.
 */
#include "logcore/logworker.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include "logcore/active.hpp"
#include "logcore/crashhandler.hpp"
#include "logsink/filelogger.hpp"
#include "logsink/filesink.hpp"
#include "logcore/g3log.hpp"
#include "logtestsupport.hpp"
#include "memorysink.hpp"

namespace fs = std::filesystem;
using logtest::at;
using logtest::attachMemorySink;
using logtest::MemorySink;
using logtest::CapturedStderr;
using logtest::count;
using logtest::onlyFileIn;
using logtest::PinnedClock;

namespace {

// A bound worker with the server's three sinks.
struct ThreeSinks {
  std::unique_ptr<g3::LogWorker> worker = g3::LogWorker::createLogWorker();
  std::vector<std::unique_ptr<g3::FileSinkHandle>> handles;

  ThreeSinks() {
    g3::initializeLogging(worker.get());
    bool rotating = true;
    // 20971520 bytes are 20 * 1024 * 1024, far more than a test here writes, so this file and the
    // next do not rotate and onlyFileIn() finds exactly one in each directory.
    handles.push_back(g3::addFileLogger(*worker, "log", "httpdir", "httpmsg", rotating, 20971520));
    handles.push_back(g3::addFileLogger(*worker, "log", "webscoket", "msglog", rotating, 20971520));
    // The sink under the empty id receives the reports of fatal signals, which carry no id. Its
    // limit of 0 turns switching off.
    handles.push_back(g3::addFileLogger(*worker, "filedump", "logdir", "", rotating, 0));
  }
};

// In a threadsafe death test the child runs the test again from its start, in a
// working directory of its own (tests/support/testmain.cpp). The parent's directory
// travels in the environment, and the child moves there before it logs.
class SharedDirectory {
 public:
  // The final false leaves a variable alone that is already set. The parent sets it first; the
  // child inherits it and so arrives at the same _path, although it starts in another directory.
  explicit SharedDirectory(const std::string& name) {
    testplatform::setenvironment(kVariable, fs::current_path().string(), false);
    _path = fs::path(std::getenv(kVariable)) / name;
    fs::create_directories(_path);
  }
  // In the child: leaves (and removes) its own working directory.
  void enter() const {
    const fs::path own = fs::current_path();
    fs::current_path(_path);
    // The move comes first, so the process no longer stands in the directory it deletes. The
    // comparison protects the shared tree: with _path at P/signal, a caller that started in P
    // would otherwise remove P and the files the parent wants to read.
    if (own != _path.parent_path()) fs::remove_all(own);
  }
  const fs::path& path() const { return _path; }

 private:
  static constexpr const char* kVariable = "TORVANE_LOGTEST_PARENT_DIR";
  fs::path _path;
};

}  // namespace

// Outside the anonymous namespace, so its function text is plain "Emitter::emit".
struct Emitter {
  int line = 0;
  void emit(const std::string& id) {
    // The + 1 means the next source line, so the LOGID statement has to stay directly below.
    // Anything put between the two makes the expected line numbers wrong.
    line = __LINE__ + 1;
    LOGID(INFO, id) << "hello " << 42;
  }
};

TEST(LogRouting, ARecordReachesExactlyTheSinksWithItsId) {
  CapturedStderr err;
  std::shared_ptr<MemorySink::Store> http, msg, dump, first_dup, second_dup;
  {
    auto worker = g3::LogWorker::createLogWorker();
    g3::initializeLogging(worker.get());
    http = attachMemorySink(*worker, "httpmsg");
    msg = attachMemorySink(*worker, "msglog");
    dump = attachMemorySink(*worker, "");
    LOGID(INFO, "httpmsg") << "to http";
    LOGID(INFO, "msglog") << "to msg";
    LOGID(INFO, "") << "to dump";
    // Ids match byte for byte: another case, a trailing blank or a line end makes a different id.
    // When the worker has sinks but none under the id, the record is dropped without a text, so
    // standard error must stay empty.
    for (const char* stray : {"HttpMsg", "httpmsg ", "msgLog", " ", "msglog\n"}) {
      LOGID(INFO, stray) << "stray record";
    }
  }
  EXPECT_EQ(http->messages(), std::vector<std::string>{"to http"});
  EXPECT_EQ(msg->messages(), std::vector<std::string>{"to msg"});
  EXPECT_EQ(dump->messages(), std::vector<std::string>{"to dump"});
  EXPECT_EQ(err.text(), "");
}

TEST(LogRouting, TwoSinksUnderOneIdEachWriteEveryRecordInOrder) {
  std::shared_ptr<MemorySink::Store> first, second;
  std::vector<std::string> expected;
  {
    auto worker = g3::LogWorker::createLogWorker();
    g3::initializeLogging(worker.get());
    first = attachMemorySink(*worker, "dup");
    second = attachMemorySink(*worker, "dup");
    for (int i = 0; i < 500; ++i) {
      expected.push_back("record " + std::to_string(i) + ";");
      LOGID(INFO, "dup") << expected.back();
    }
  }
  EXPECT_EQ(first->messages(), expected);
  EXPECT_EQ(second->messages(), expected);
}

TEST(LogRouting, WithoutSinksEachRecordGoesToStandardError) {
  PinnedClock clock(at(123));
  Emitter emitter;
  CapturedStderr err;
  {
    auto worker = g3::LogWorker::createLogWorker();
    g3::initializeLogging(worker.get());
    emitter.emit("httpmsg");
    emitter.emit("");
  }
  // The text does not name the id, so the records for "httpmsg" and "" give the same line twice.
  // The first line end belongs to the record, which is why the closing bracket stands on a line of
  // its own.
  const std::string line = "logworker has no sinks. Message: [2024/01/31 23:59:59 000123\tINFO [logworker_test.cpp->Emitter::emit:" +
                           std::to_string(emitter.line) + "]\thello 42\n]\n";
  EXPECT_EQ(err.text(), line + line);
}

TEST(LogRouting, ARecordWithoutABoundWorkerGoesToStandardError) {
  PinnedClock clock(at(123));
  Emitter emitter;
  CapturedStderr err;
  emitter.emit("msglog");
  EXPECT_EQ(err.text(), "no log worker is bound. Message: [2024/01/31 23:59:59 000123\tINFO [logworker_test.cpp->Emitter::emit:" +
                            std::to_string(emitter.line) + "]\thello 42\n]\n");
}

TEST(LogRouting, ARecordLoggedRightAfterAttachingIsWrittenByTheNewSink) {
  CapturedStderr err;
  // Twenty rounds, each with a new worker, give an ordering error between attaching and logging a
  // chance to show. A record that overtook its sink would be missing from the store.
  for (int round = 0; round < 20; ++round) {
    auto worker = g3::LogWorker::createLogWorker();
    g3::initializeLogging(worker.get());
    auto store = attachMemorySink(*worker, "msglog");
    LOGID(INFO, "msglog") << "first record";
    worker.reset();
    EXPECT_EQ(store->messages(), std::vector<std::string>{"first record"}) << round;
  }
  EXPECT_EQ(err.text(), "");
}

// The sink flushes before it waits again: a lone record reaches its file while the
// worker and the sink live on, with nothing logged after it.
TEST(LogRouting, ALoneRecordReachesTheFileWithoutAnythingAfterIt) {
  auto worker = g3::LogWorker::createLogWorker();
  g3::initializeLogging(worker.get());
  bool rotating = false;
  auto handle = g3::addFileLogger(*worker, "log", "lone", "msglog", rotating, 0);
  // Each record is awaited before the next is logged, so no later one can push it out. Without the
  // flush the wait below would not end, rather than fail an expectation.
  for (int i = 0; i < 3; ++i) {
    const std::string text = "lone record " + std::to_string(i);
    LOGID(INFO, "msglog") << text;
    while (count(logtest::readFile("lone/log.log"), "\t" + text + "\n") == 0) std::this_thread::yield();
  }
  CapturedStderr err;
  worker.reset();
}

TEST(LogRouting, DroppingTheHandleKeepsTheSinkWriting) {
  auto worker = g3::LogWorker::createLogWorker();
  g3::initializeLogging(worker.get());
  auto store = std::make_shared<MemorySink::Store>();
  auto kept = worker->attachSink(std::make_unique<MemorySink>(store), "msglog");
  bool rotating = false;
  g3::addFileLogger(*worker, "log", "dropped", "httpmsg", rotating, 0).reset();
  // This sink shares its store with the one behind `kept`. The single record goes to "httpmsg", so
  // the store would hold it twice if the sink under "msglog" got it too.
  worker->attachSink(std::make_unique<MemorySink>(store), "httpmsg").reset();
  LOGID(INFO, "httpmsg") << "after the drop";
  EXPECT_TRUE(kept->attached());
  {
    CapturedStderr err;
    worker.reset();
  }
  EXPECT_FALSE(kept->attached());
  EXPECT_EQ(store->messages(), std::vector<std::string>{"after the drop"});
  EXPECT_EQ(count(logtest::readFile("dropped/log.log"), "\tafter the drop\n"), 1u);
}

TEST(LogRouting, TheShortCaptureConstructorGivesTheEmptyId) {
  PinnedClock clock(at(123));
  std::shared_ptr<MemorySink::Store> http, dump;
  {
    auto worker = g3::LogWorker::createLogWorker();
    g3::initializeLogging(worker.get());
    http = attachMemorySink(*worker, "httpmsg");
    dump = attachMemorySink(*worker, "");
    // The temporary capture sends its record when it is destroyed at the end of the statement. It
    // was given no file, function or line, hence the [->:0] in the expected text.
    g3::LogCapture(INFO, SIGABRT).stream() << "from a handler";
  }
  EXPECT_EQ(dump->lines(), std::vector<std::string>{"2024/01/31 23:59:59 000123\tINFO [->:0]\tfrom a handler\n"});
  EXPECT_TRUE(http->lines().empty());
}

TEST(LogFailures, AThrowingTaskCostsOneLineAndTheThreadGoesOn) {
  CapturedStderr err;
  std::vector<int> ran;
  {
    // The hook pushes 0, so its calls can be told from the tasks' 1 and 2. `ran` has no lock: it
    // is read only after the block has destroyed the Active, which completes its queue first.
    auto active = g3::Active::createActive([&ran] { ran.push_back(0); });
    active->send([] { throw std::runtime_error("disk on fire"); });
    active->send([&ran] { ran.push_back(1); });
    active->send([] { throw 42; });
    active->send([&ran] { ran.push_back(2); });
  }
  // The tasks may arrive in one batch or several; the hook (0) follows each batch.
  std::vector<int> tasks;
  // Both {1, 0, 2, 0} and {1, 2, 0} are valid runs, and both come down to {1, 2} here.
  std::copy_if(ran.begin(), ran.end(), std::back_inserter(tasks), [](int r) { return r != 0; });
  EXPECT_EQ(tasks, (std::vector<int>{1, 2}));
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran.back(), 0) << "the batch hook runs after the last task";
  EXPECT_EQ(err.text(),
            "log thread: a task failed and was skipped: disk on fire\n"
            "log thread: a task failed and was skipped: unknown exception\n");
}

TEST(LogFailures, ASinkThatThrowsLosesOnlyThatRecordAndOthersGoOn) {
  auto kept = std::make_shared<MemorySink::Store>();
  CapturedStderr err;
  {
    auto worker = g3::LogWorker::createLogWorker();
    g3::initializeLogging(worker.get());
    auto refusing = worker->attachSink(std::make_unique<MemorySink>(kept, "refuse"), "msglog");
    bool rotating = false;
    auto file = g3::addFileLogger(*worker, "log", "beside", "msglog", rotating, 0);
    for (const char* text : {"one", "refuse", "two", "refuse", "three"}) LOGID(INFO, "msglog") << text;
    EXPECT_TRUE(refusing->attached());
  }
  EXPECT_EQ(kept->messages(), (std::vector<std::string>{"one", "two", "three"}));
  const std::string file = logtest::readFile("beside/log.log");
  EXPECT_EQ(count(file, "\trefuse\n"), 2u) << file;
  EXPECT_EQ(count(file, "\tthree\n"), 1u) << file;
  const std::string errors = err.text();
  // MemorySink throws "refused " plus the id, and the logging thread puts its own prefix before
  // that, once for each of the two refused records.
  EXPECT_EQ(count(errors, "log thread: a task failed and was skipped: refused msglog\n"), 2u) << errors;
  EXPECT_EQ(count(errors, "msglog shutdown at: "), 1u) << errors;
}

TEST(LogBinding, ASecondBindingThrowsAndTheFirstStaysInForce) {
  auto first = g3::LogWorker::createLogWorker();
  g3::initializeLogging(first.get());
  bool rotating = false;
  auto handle = g3::addFileLogger(*first, "log", "first", "", rotating, 0);

  auto second = g3::LogWorker::createLogWorker();
  EXPECT_THROW(g3::initializeLogging(second.get()), std::logic_error);
  EXPECT_THROW(g3::initializeLogging(first.get()), std::logic_error);
  // A null pointer gets its own exception type even while a worker is bound, so it is not mistaken
  // for a second binding.
  EXPECT_THROW(g3::initializeLogging(nullptr), std::invalid_argument);
  LOGID(INFO, "") << "still the first";
  second.reset();  // not bound: the bound worker reports it
  {
    CapturedStderr err;
    first.reset();
  }
  const std::string text = logtest::readFile("first/log.log");
  EXPECT_EQ(count(text, "\tstill the first\n"), 1u) << text;
  // The one warning is the report on the second worker's destruction. It lands in this file
  // because the first worker's sink is attached under the empty id.
  EXPECT_EQ(count(text, "\tWARNING ["), 1u) << text;
  EXPECT_FALSE(g3::internal::isLoggingInitialized());
}

TEST(LogBinding, WorkersCanFollowOneAnotherInOneProcess) {
  for (int round = 0; round < 3; ++round) {
    auto worker = g3::LogWorker::createLogWorker();
    g3::initializeLogging(worker.get());
    bool rotating = false;
    auto handle = g3::addFileLogger(*worker, "log", "w" + std::to_string(round), "msglog", rotating, 0);
    LOGID(INFO, "msglog") << "round " << round;
    CapturedStderr err;
    worker.reset();
    EXPECT_EQ(count(err.text(), "msglog shutdown at: "), 1u);
  }
  for (int round = 0; round < 3; ++round) {
    const std::string text = logtest::readFile("w" + std::to_string(round) + "/log.log");
    EXPECT_EQ(count(text, "\tround " + std::to_string(round) + "\n"), 1u) << text;
    EXPECT_EQ(count(text, "\tround "), 1u) << text;
  }
}

TEST(LogBinding, AFileSinkThatCannotBeMadeAttachesNothing) {
  // Two obstacles: "blocker" is a file where a directory is wanted, and the directory "log.log"
  // takes the name the sink falls back to in the working directory.
  logtest::writeFile("blocker", "a file");
  fs::create_directories("log.log");
  auto worker = g3::LogWorker::createLogWorker();
  g3::initializeLogging(worker.get());
  bool rotating = false;
  CapturedStderr err;
  // A directory below a file cannot be made, hence the filesystem_error. In the next call the
  // opening fails, first inside "blocker" and then at the fallback name. The third call is refused
  // for the '#' in its prefix.
  EXPECT_THROW(g3::addFileLogger(*worker, "log", "blocker/below", "msglog", rotating, 0), fs::filesystem_error);
  EXPECT_THROW(g3::addFileLogger(*worker, "log", "blocker", "msglog", rotating, 0), std::runtime_error);
  EXPECT_THROW(g3::addFileLogger(*worker, "my#log", "elsewhere", "msglog", rotating, 0), std::invalid_argument);
  LOGID(INFO, "msglog") << "nowhere to go";
  worker.reset();
  const std::string text = err.text();
  EXPECT_EQ(count(text, "logworker has no sinks. Message: ["), 1u) << text;
  EXPECT_EQ(count(text, "shutdown at"), 0u) << text;
}

TEST(LogFatalDeathTest, AFatalSignalIsWrittenUnderTheEmptyIdAndEveryFileIsClosed) {
  // This style starts the test program again for the child, which runs the test from its
  // beginning, so the lines before EXPECT_EXIT take effect in both processes.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const SharedDirectory shared("signal");
  EXPECT_EXIT(
      {
        shared.enter();
        ThreeSinks sinks;
        LOGID(INFO, "httpmsg") << "before the crash";
        std::raise(SIGSEGV);
      },
      testplatform::killedby(SIGSEGV),
      DEATH_TEXT("\tFATAL_SIGNAL \\[->:0\\]\t\n\tReceived fatal signal: SIGSEGV\\(11\\)\tPID: [0-9]+\n"
      "\n\\*\\*\\*\\*\\*\\*\\*\tSTACKDUMP \\*\\*\\*\\*\\*\\*\\*\n.*"
      "\nExiting after fatal event  \\(FATAL_SIGNAL\\)\\. Fatal type:  SIGSEGV\n"
      "Log content flushed sucessfully to sink\n\n\n"
      ".*httpmsg shutdown at: .*msglog shutdown at: .*\n shutdown at: "));

  // onlyFileIn() returns an empty text unless there is exactly one file, so a missing or an extra
  // file makes the counts below fail.
  const std::string http = onlyFileIn(shared.path() / "httpdir");
  const std::string msg = onlyFileIn(shared.path() / "webscoket");
  const std::string dump = onlyFileIn(shared.path() / "logdir");
  EXPECT_EQ(count(http, "\tbefore the crash\n"), 1u) << http;
  EXPECT_EQ(count(dump, "Received fatal signal: SIGSEGV(11)"), 1u) << dump;
  EXPECT_EQ(count(dump, "STACKDUMP"), 1u) << dump;
  EXPECT_EQ(count(http + msg, "fatal"), 0u);
  EXPECT_EQ(count(http, "httpmsg shutdown at: "), 1u);
  EXPECT_EQ(count(msg, "msglog shutdown at: "), 1u);
  // The shutdown text must be the last line. Searching back from size() - 2 skips the final line
  // end: in "a\n shut\n", 8 bytes long, the search from 6 finds the line end at 1, and 1 + 1 is
  // where " shut" begins.
  EXPECT_EQ(dump.rfind(" shutdown at: "), dump.rfind('\n', dump.size() - 2) + 1) << dump;
}

TEST(LogFatalDeathTest, AFatalStatementIsWrittenOnlyUnderItsIdWhileEverySinkCloses) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const SharedDirectory shared("statement");
  EXPECT_EXIT(
      {
        shared.enter();
        ThreeSinks sinks;
        LOGID(INFO, "") << "earlier record";
        LOGID(FATAL, "msglog") << "the last word";
      },
      testplatform::killedby(SIGABRT),
      DEATH_TEXT("\tFATAL \\[logworker_test.cpp->.*\\]\tthe last word\n\\*\\*\\*\\*\\*\\*\\*\tSTACKDUMP.*"
      "Exiting after fatal event  \\(FATAL\\)\\. Fatal type:  FATAL\n"));

  const std::string http = onlyFileIn(shared.path() / "httpdir");
  const std::string msg = onlyFileIn(shared.path() / "webscoket");
  const std::string dump = onlyFileIn(shared.path() / "logdir");
  EXPECT_EQ(count(msg, "\tthe last word\n"), 1u) << msg;
  EXPECT_EQ(count(msg, "STACKDUMP"), 1u) << msg;
  // Unlike a signal, a fatal statement keeps its id, so its text must not turn up under the empty
  // id as well.
  EXPECT_EQ(count(http + dump, "the last word"), 0u);
  EXPECT_EQ(count(dump, "\tearlier record\n"), 1u) << dump;
  EXPECT_EQ(count(http, "httpmsg shutdown at: "), 1u);
  EXPECT_EQ(count(msg, "msglog shutdown at: "), 1u);
  EXPECT_EQ(count(dump, " shutdown at: "), 1u);
}

// SIGTERM sent to the process lands on a thread that is not the logger's, so the
// report can still drain the sinks.
TEST(LogFatalDeathTest, ASignalToTheProcessWithoutAnEmptyIdSinkStillReportsAndDrains) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const SharedDirectory shared("terminate");
  EXPECT_EXIT(
      {
        shared.enter();
        auto worker = g3::LogWorker::createLogWorker();
        g3::initializeLogging(worker.get());
        bool rotating = true;
        auto handle = g3::addFileLogger(*worker, "log", "httpdir", "httpmsg", rotating, 1000);
        for (int i = 0; i < 200; ++i) LOGID(INFO, "httpmsg") << "queued " << i;
        testplatform::terminateself();
        g3::internal::waitForProcessEnd();
      },
      testplatform::killedby(SIGTERM), DEATH_TEXT("Received fatal signal: SIGTERM\\(15\\).*httpmsg shutdown at: "));
  // Adds up all the files, since the limit of 1000 bytes cuts the 200 records into several. A
  // record lost or doubled at a switch changes the total.
  std::string all;
  for (const auto& name : logtest::filesIn(shared.path() / "httpdir")) {
    all += logtest::readFile(shared.path() / "httpdir" / name);
  }
  EXPECT_EQ(count(all, "\tqueued "), 200u);
  EXPECT_EQ(count(all, "fatal signal"), 0u);
  EXPECT_EQ(count(all, "httpmsg shutdown at: "), 1u);
}

// A logging thread cannot wait for the worker (the worker may be waiting for it), so a
// crash there is written to standard error at once and the process still ends.
TEST(LogFatalDeathTest, ACrashOnALoggingThreadEndsTheProcessWithoutWaiting) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The crash is raised inside a task, on the Active's own thread, while the main thread only
  // waits. No files are read back, so no SharedDirectory is needed.
  EXPECT_EXIT(
      {
        auto worker = g3::LogWorker::createLogWorker();
        g3::initializeLogging(worker.get());
        auto thread = g3::Active::createActive();
        thread->send([] { std::raise(SIGSEGV); });
        g3::internal::waitForProcessEnd();
      },
      testplatform::killedby(SIGSEGV),
      DEATH_TEXT("Fatal event on a logging thread: the sinks cannot be drained\n.*Received fatal signal: SIGSEGV\\(11\\)"));
}
