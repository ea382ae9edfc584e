// One producer thread logs N records; each logger writes them, one flushed line per
// record, into a file of its own. The time runs from the first record until the last
// line is in its file. Every record is checked afterwards.
//   usage: logbench [records] [rounds] [ours]   ("ours": only our logger, for profiling)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <filesystem>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "logcore/g3log.hpp"
#include "logsink/filelogger.hpp"
#include "logcore/logworker.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kPayload[] = "GET /api/v1/items?id=12345 from 127.0.0.1:54321 took 17 us";

struct Benchmark {
  int records;
  void emit(int i) { LOGID(INFO, "bench") << "record " << i << " " << kPayload; }
};

// Every "record <i> " for i in [0, records) occurs exactly once across the files.
bool allRecordsArrived(const std::vector<std::string>& files, int records) {
  std::vector<int> seen(records, 0);
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      const auto at = line.find("record ");
      if (at == std::string::npos) continue;
      const long i = std::strtol(line.c_str() + at + 7, nullptr, 10);
      if (i >= 0 && i < records) ++seen[i];
    }
  }
  return std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; });
}

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(directory)) out.push_back(e.path().string());
  return out;
}

class QuietStderr {
 public:
  void begin() {
    _saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  void end() {
    dup2(_saved, 2);
    close(_saved);
  }

 private:
  int _saved = -1;
};

double ours(int records, int round) {
  const std::string dir = "g3-" + std::to_string(round);
  Benchmark bench{records};
  QuietStderr quiet;
  const auto start = Clock::now();
  {
    auto worker = g3::LogWorker::createLogWorker();
    g3::initializeLogging(worker.get());
    bool rotating = true;
    auto handle = g3::addFileLogger(*worker, "log", dir, "bench", rotating, 0);
    for (int i = 0; i < records; ++i) bench.emit(i);
    quiet.begin();  // the sink's shutdown note
  }  // the worker drains its queue and the sink's before it goes
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  quiet.end();
  if (!allRecordsArrived(filesIn(dir), records)) {
    std::cout << "ours: records missing\n";
    std::exit(1);
  }
  return records / seconds;
}

// flush_each: the producer calls flush() after every record (a flush message through
// the queue); otherwise the sink flushes after every record by itself (flush_on).
double theirs(int records, int round, bool flush_each) {
  const std::string dir = "spdlog-" + std::to_string(round) + (flush_each ? "-call" : "-on");
  std::filesystem::create_directories(dir);
  const auto start = Clock::now();
  {
    spdlog::init_thread_pool(8192, 1);
    auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("bench", dir + "/log.log");
    logger->set_pattern("%Y/%m/%d %H:%M:%S %f\t%l [%s->%!:%#]\t%v");
    if (!flush_each) logger->flush_on(spdlog::level::info);
    for (int i = 0; i < records; ++i) {
      SPDLOG_LOGGER_INFO(logger, "record {} {}", i, kPayload);
      if (flush_each) logger->flush();
    }
    logger.reset();
    spdlog::shutdown();  // joins the pool once its queue is empty
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!allRecordsArrived(filesIn(dir), records)) {
    std::cout << "spdlog: records missing\n";
    std::exit(1);
  }
  return records / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (argc > 3 && std::string(argv[3]) == "ours") {
    for (int round = 0; round < rounds; ++round) std::printf("ours: %.0f records/s\n", ours(records, round));
    return 0;
  }
  std::vector<double> g3_rates, call_rates, on_rates;
  for (int round = 0; round < rounds; ++round) {
    g3_rates.push_back(ours(records, round));
    call_rates.push_back(theirs(records, round, true));
    on_rates.push_back(theirs(records, round, false));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double g3_rate = median(g3_rates);
  const double call_rate = median(call_rates);
  const double on_rate = median(on_rates);
  std::printf("records per round: %d, rounds: %d (medians; every record checked in every file)\n", records, rounds);
  std::printf("torvane log worker + FileSink        : %10.0f records/s\n", g3_rate);
  std::printf("spdlog async, flush() after each     : %10.0f records/s\n", call_rate);
  std::printf("spdlog async, flush_on(info)         : %10.0f records/s\n", on_rate);
  std::printf("ratio ours / spdlog (flush() each)   : %10.2f\n", g3_rate / call_rate);
  std::printf("ratio ours / spdlog (flush_on)       : %10.2f\n", g3_rate / on_rate);
  return 0;
}
