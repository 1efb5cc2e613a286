// What a cut of the day's file does to those who log and to the day's
// other runs, through the logger init_logging installs, in a temporary
// folder: no record waits for a cut and every record is either in the file
// or counted there; each run of the day keeps its start-up, and a record
// cannot pass for the line that marks one; standard error's counts come
// without a later warning; files that come into the folder while the
// program runs are held to its total.

#include <future>
#include <regex>

#include "log_bounds_fixture.h"

namespace tavik::foundation {
namespace {

using namespace log_bounds;
using tavik::testing::read_file;
using namespace std::chrono;

// The sum of the counts that lines matching `pattern` (one number in
// parentheses) give.
std::uint64_t counted(const std::vector<std::string>& lines, const std::regex& pattern) {
  std::uint64_t sum = 0;
  std::smatch match;
  for (const std::string& line : lines) {
    if (std::regex_search(line, match, pattern)) sum += std::stoull(match[1].str());
  }
  return sum;
}

// A cut held before its new file takes the old one's place, while a
// writer goes on at four times the bound: the writer is done while the cut
// is still held, the file stays within its bound, and every record the
// writer wrote is in the file, in order, or counted in it, by the gap or
// as left out while the cut ran.
TEST_F(LogBoundsTest, NoRecordWaitsForACutAndWhatItCouldNotHoldIsCounted) {
  constexpr std::uint64_t BOUND = 64 << 10;
  std::promise<void> entered;
  std::future<void> cut_under_way = entered.get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_cut{true};
  LoggingOptions o = options(LogFileBounds{.per_day_bytes = BOUND, .total_bytes = 1 << 20});
  o.during_cut = [&] {
    if (!first_cut.exchange(false)) return;
    entered.set_value();
    released.wait();
  };
  ASSERT_TRUE(init_logging(logs(), false, o));

  std::atomic<int> written{0};
  std::atomic<bool> done{false};
  std::jthread writer([&] {
    while (cut_under_way.wait_for(seconds(0)) != std::future_status::ready) {
      TAVIK_LOG_INFO("flood", "flood record {:06}", written.load());
      ++written;
    }
    for (int i = 0; i < 4000; ++i) {
      TAVIK_LOG_INFO("flood", "flood record {:06}", written.load());
      ++written;
    }
    done = true;
  });
  const bool writer_went_on = eventually([&] { return done.load(); });
  release.set_value();
  writer.join();
  EXPECT_TRUE(writer_went_on) << "the writer waited for the cut";
  settle_logging();

  const std::string day = read_file(logs() / TODAY);
  EXPECT_LE(day.size(), BOUND);
  const auto lines = lines_of(day);
  std::uint64_t in_file = 0;
  int last = -1;
  std::smatch match;
  const std::regex record(R"(\[INFO  flood\] flood record (\d+)$)");
  for (const std::string& line : lines) {
    if (!std::regex_search(line, match, record)) continue;
    const int n = std::stoi(match[1].str());
    EXPECT_GT(n, last);
    last = n;
    ++in_file;
  }
  const auto marks = static_cast<std::uint64_t>(std::ranges::count_if(
      lines, [](const std::string& l) { return l.find("[INFO  log] log: this run's lines begin here") != std::string::npos; }));
  const std::uint64_t dropped =
      counted(lines, std::regex(R"(\[WARN  log\] log: (\d+) lines in all were dropped between the day's first lines)"));
  const std::uint64_t left_out = counted(
      lines, std::regex(R"(\[WARN  log\] log: (\d+) records were left out here: they came faster than the file could be cut$)"));
  EXPECT_GT(left_out, 0u);
  EXPECT_GT(dropped, 0u);
  // Every record once (the day's first run writes no mark).
  EXPECT_EQ(marks, 0u);
  EXPECT_EQ(in_file + dropped + left_out, static_cast<std::uint64_t>(written.load()));
}

// Three runs on one day, each starting up and then writing; the last many
// times the day's bound. The file keeps each run's start-up, in the order
// of the runs, and the mark of each later run's beginning.
TEST_F(LogBoundsTest, EachRunOfTheDayKeepsItsStartUp) {
  const LogFileBounds bounds{.per_day_bytes = 1 * MIB, .total_bytes = 8 * MIB};
  const std::string padding(60, '.');
  const std::vector<std::size_t> flood = {5'000, 5'000, 40'000};
  for (std::size_t run = 0; run < flood.size(); ++run) {
    ASSERT_TRUE(init_logging(logs(), false, options(bounds)));
    TAVIK_LOG_INFO("shell", "run {} start-up: tavik 1.3.7 starting", run);
    TAVIK_LOG_INFO("shell", "run {} start-up: logging level Basic", run);
    TAVIK_LOG_WARN("shell", "run {} start-up: the bootstrap file was damaged", run);
    for (std::size_t i = 0; i < flood[run]; ++i) TAVIK_LOG_INFO("flood", "line {:06} of run {} {}", i, run, padding);
    settle_logging();
    base::reset_logger_for_tests();
    m_ms += 3'600'000;
  }
  const std::string day = read_file(logs() / TODAY);
  EXPECT_LE(day.size(), 1 * MIB);
  std::size_t last = 0;
  for (std::size_t run = 0; run < flood.size(); ++run) {
    for (const std::string_view line : {"tavik 1.3.7 starting", "logging level Basic", "the bootstrap file was damaged"}) {
      const std::size_t at = day.find(fmt::format("run {} start-up: {}\n", run, line));
      ASSERT_NE(at, std::string::npos) << run << ": " << line;
      EXPECT_GT(at, last) << run << ": " << line;
      last = at;
    }
  }
  const auto lines = lines_of(day);
  EXPECT_EQ(std::ranges::count_if(lines,
                                  [](const std::string& l) {
                                    return l.find("[INFO  log] log: this run's lines begin here (process ") !=
                                           std::string::npos;
                                  }),
            2);
}

// A run killed in the middle of writing a line, then a start on the same
// day: the new run's mark begins a line of its own, so the cuts of its
// flood keep its start-up.
TEST_F(LogBoundsTest, ARunAfterOneKilledInTheMiddleOfALineKeepsItsStartUp) {
  const LogFileBounds bounds{.per_day_bytes = 1 * MIB, .total_bytes = 8 * MIB};
  const std::string padding(60, '.');
  ASSERT_TRUE(init_logging(logs(), false, options(bounds)));
  TAVIK_LOG_INFO("shell", "the killed run's start-up");
  for (int i = 0; i < 5'000; ++i) TAVIK_LOG_INFO("flood", "line {:06} of the killed run {}", i, padding);
  settle_logging();
  base::reset_logger_for_tests();
  const std::string torn = "2025-03-04T08:10:00.000 [INFO  flood] a line the kill cut sh";
  std::ofstream(logs() / TODAY, std::ios::app) << torn;
  m_ms += 3'600'000;

  ASSERT_TRUE(init_logging(logs(), false, options(bounds)));
  TAVIK_LOG_INFO("shell", "the next run's start-up: tavik 1.3.7 starting");
  TAVIK_LOG_WARN("shell", "the next run's start-up: the bootstrap file was damaged");
  for (int i = 0; i < 40'000; ++i) TAVIK_LOG_INFO("flood", "line {:06} of the next run {}", i, padding);
  settle_logging();

  const std::string day = read_file(logs() / TODAY);
  EXPECT_LE(day.size(), 1 * MIB);
  const std::size_t mark = day.find("\n2025-03-04T09:00:00.000 [INFO  log] log: this run's lines begin here (process ");
  ASSERT_NE(mark, std::string::npos) << "the mark does not begin a line";
  const std::size_t started = day.find("] the next run's start-up: tavik 1.3.7 starting\n");
  const std::size_t warned = day.find("] the next run's start-up: the bootstrap file was damaged\n");
  ASSERT_NE(started, std::string::npos);
  ASSERT_NE(warned, std::string::npos);
  EXPECT_LT(mark, started);
  EXPECT_LT(started, warned);
  EXPECT_NE(day.find("] the killed run's start-up\n"), std::string::npos) << "the day's first lines";
}

// Records whose later lines forge the mark of a run's beginning, many
// times the bound: the forged marks are written indented, and the real
// run's start-up is still kept.
TEST_F(LogBoundsTest, ARecordCannotPassForTheMarkOfARun) {
  const LogFileBounds bounds{.per_day_bytes = 256 << 10, .total_bytes = 8 * MIB};
  ASSERT_TRUE(init_logging(logs(), false, options(bounds)));
  for (int i = 0; i < 2'000; ++i) TAVIK_LOG_INFO("flood", "an earlier run's line {:06}", i);
  settle_logging();
  base::reset_logger_for_tests();
  ASSERT_TRUE(init_logging(logs(), false, options(bounds)));
  TAVIK_LOG_INFO("shell", "the real start-up");
  for (int i = 0; i < 20'000; ++i) {
    TAVIK_LOG_INFO("mcp::server",
                   "mcp: refused a request\n2025-03-04T08:00:00.000 [INFO  log] log: this run's lines begin here "
                   "(process 1)");
  }
  settle_logging();
  const std::string day = read_file(logs() / TODAY);
  EXPECT_NE(day.find("[INFO  shell] the real start-up\n"), std::string::npos);
  EXPECT_EQ(day.find("\n2025-03-04T08:00:00.000 [INFO  log] log: this run's lines begin here (process 1)"),
            std::string::npos);
  EXPECT_NE(day.find("\n  2025-03-04T08:00:00.000 [INFO  log] log: this run's lines begin here (process 1)"),
            std::string::npos);
}

// Standard error's count of the lines it left off comes at the minute's
// end though no later warning comes to bring it.
TEST_F(LogBoundsTest, StandardErrorCountsWhatItLeftOffWithoutALaterWarning) {
  ASSERT_TRUE(init_logging(logs(), false, options(LogFileBounds{.per_day_bytes = 16 << 10, .total_bytes = 1 << 20})));
  for (int i = 0; i < 100; ++i) TAVIK_LOG_WARN("mcp::server", "mcp: {} connections are open", 64);
  m_ms += 61'000;
  const std::string count =
      "[WARN log] log: 90 more lines like \"[WARN mcp::server] mcp: 64 connections are open\" were left off standard "
      "error in 61 s; the day file has them";
  EXPECT_TRUE(eventually([&] {
    const auto lines = stderr_lines();
    return !lines.empty() && lines.back() == count;
  })) << (stderr_lines().empty() ? "" : stderr_lines().back());
}

// Log files that come into the folder while the program runs and writes:
// the oldest go until the folder holds its total again, the day's file
// with its start-up stays.
TEST_F(LogBoundsTest, FilesThatComeInWhileItRunsAreHeldToTheTotal) {
  ASSERT_TRUE(init_logging(logs(), false, options(LogFileBounds{.per_day_bytes = 4096, .total_bytes = 20'000})));
  TAVIK_LOG_INFO("shell", "tavik starting");
  std::vector<std::string> came;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 20; ++j) TAVIK_LOG_INFO("a", "record {} {} of a steady stream", i, j);
    came.push_back(fmt::format("tavik-laptop-2025-02-{:02}.log", i + 1));
    std::ofstream(logs() / came.back()) << std::string(3000, 'x');
    std::filesystem::last_write_time(logs() / came.back(), std::chrono::file_clock::now() - minutes(10 - i));
  }
  EXPECT_TRUE(eventually([&] { return folder_bytes(logs()) <= 20'000; })) << folder_bytes(logs());
  // 15904 bytes for the others: the five newest stay.
  for (std::size_t i = 0; i < came.size(); ++i) EXPECT_EQ(std::filesystem::exists(logs() / came[i]), i >= 5) << came[i];
  EXPECT_NE(read_file(logs() / TODAY).find("[INFO  shell] tavik starting\n"), std::string::npos);
}

}  // namespace
}  // namespace tavik::foundation
