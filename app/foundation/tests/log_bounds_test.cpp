// How large the log grows, through the logger init_logging installs, as
// the running application has it: the day's file keeps its head, a marked
// gap with the first warning of each kind it dropped, and its newest
// lines; standard error is bounded as it is written; the folder holds its
// total while the day's file grows; and the bounds the program ships are
// those. (log_cuts_test.cpp: what a cut does to the writers and to later
// runs of the day.)

#include <regex>

#include "log_bounds_fixture.h"

namespace tavik::foundation {
namespace {

using namespace log_bounds;
using tavik::testing::read_file;
using namespace std::chrono;

// A restart on a day whose file is already past its bound, then a steady
// stream of records: the file never passes the bound, and what it keeps is
// the day's first lines, a gap that counts what it dropped, and the newest
// lines, whole and in order.
TEST_F(LogBoundsTest, TheDayFileKeepsItsFirstAndNewestLinesWithAMarkedGap) {
  std::filesystem::create_directories(logs());
  {
    std::ofstream earlier(logs() / TODAY);
    for (int i = 0; i < 100; ++i) earlier << fmt::format("2025-03-04T07:00:00.000 [INFO  a] an earlier run's line {:03}\n", i);
  }
  ASSERT_TRUE(init_logging(logs(), false, options(LogFileBounds{.per_day_bytes = 4096, .total_bytes = 1 << 20})));
  constexpr int RECORDS = 500;
  for (int i = 0; i < RECORDS; ++i) {
    TAVIK_LOG_INFO("a", "record {:04} of a steady stream", i);
    ASSERT_LE(std::filesystem::file_size(logs() / TODAY), 4096u) << i;
  }
  settle_logging();
  const auto lines = lines_of(read_file(logs() / TODAY));
  // The head: the earlier run's first lines, as they were.
  ASSERT_GE(lines.size(), 20u);
  std::size_t at = 0;
  for (; at < lines.size() && lines[at].find("an earlier run's line") != std::string::npos; ++at) {
    EXPECT_EQ(lines[at], fmt::format("2025-03-04T07:00:00.000 [INFO  a] an earlier run's line {:03}", at));
  }
  EXPECT_GE(at, 5u);
  ASSERT_LT(at + 2, lines.size());
  EXPECT_EQ(lines[at],
            "2025-03-04T08:00:00.000 [WARN  log] log: lines of this day were dropped from here to keep its file under "
            "4096 bytes; the first warning or error of each kind among them follows");
  // No warning among them: the gap ends at once, with its count of the
  // lines dropped (this run's mark among them: its head has no room in so
  // small a bound) and of the records left out while a cut ran. The newest
  // records follow in order, with at most the count of those left out
  // since: every line is in the file or counted.
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[at + 1], match,
                               std::regex(R"(2025-03-04T08:00:00\.000 \[WARN  log\] log: (\d+) lines in all were )"
                                          R"(dropped between the day's first lines and this one)")))
      << lines[at + 1];
  const std::uint64_t dropped = std::stoull(match[1].str());
  const std::regex record(R"(2025-03-04T08:00:00\.000 \[INFO  a\] record (\d{4}) of a steady stream)");
  const std::regex left_out(R"(2025-03-04T08:00:00\.000 \[WARN  log\] log: (\d+) records were left out here: .*)");
  std::uint64_t records = 0;
  std::uint64_t counted = 0;
  int last = -1;
  for (std::size_t i = at + 2; i < lines.size(); ++i) {
    if (std::regex_match(lines[i], match, record)) {
      EXPECT_GT(std::stoi(match[1].str()), last) << lines[i];
      last = std::stoi(match[1].str());
      ++records;
    } else if (std::regex_match(lines[i], match, left_out)) {
      counted += std::stoull(match[1].str());
    } else {
      ADD_FAILURE() << lines[i];
    }
  }
  EXPECT_GT(records, 10u);
  EXPECT_EQ(at + dropped + records + counted, 100u + 1 + RECORDS);
  EXPECT_TRUE(stderr_lines().empty());
}

// The morning's start-up and its warnings, then a flood of one warning
// many times the day's bound with other warnings in its midst: the cut
// keeps the start-up, and of every other kind of warning at least its
// first, wherever in the flood it came.
TEST_F(LogBoundsTest, AFloodOfOneKindKeepsTheStartUpAndTheWarningsOfOtherKinds) {
  ASSERT_TRUE(init_logging(logs(), false, options(LogFileBounds{.per_day_bytes = 64 << 10, .total_bytes = 1 << 20})));
  const std::vector<std::string> start_up = {"tavik 1.3.7 starting", "profile /home/user/.tavik", "vault opened"};
  for (const std::string& line : start_up) TAVIK_LOG_INFO("shell", "{}", line);
  TAVIK_LOG_WARN("sync::gate", "sync: the nonce record of phone {} was lost; its requests are refused", 1);
  m_ms += 4 * 60'000;
  const std::vector<std::string> others = {"sync: a replayed request from phone 2 was refused",
                                           "vault: a key file could not be read",
                                           "recording: the microphone stopped"};
  for (int i = 0; i < 30'000; ++i) {
    TAVIK_LOG_WARN("mcp::server", "mcp: {} connections are open; the idle ones make way for newcomers", 64);
    if (i % 10'000 == 5'000) TAVIK_LOG_WARN("other", "{}", others[static_cast<std::size_t>(i / 10'000)]);
  }
  TAVIK_LOG_ERROR("other", "the last error of the morning");
  settle_logging();
  const std::string day = read_file(logs() / TODAY);
  EXPECT_LE(day.size(), 64u << 10);
  for (const std::string& line : start_up) EXPECT_TRUE(has_line_ending(day, "[INFO  shell] " + line)) << line;
  EXPECT_TRUE(has_line_ending(day, "sync: the nonce record of phone 1 was lost; its requests are refused"));
  for (const std::string& line : others) EXPECT_TRUE(has_line_ending(day, "[WARN  other] " + line)) << line;
  EXPECT_TRUE(has_line_ending(day, "[ERROR other] the last error of the morning"));
}

// Standard error cannot be cut: of one kind it takes a few lines a minute
// and one count line when the minute is over, beside every line of the
// other kinds; and at most its bound a day.
TEST_F(LogBoundsTest, StandardErrorTakesAFewLinesOfAKindAMinuteAndItsBoundADay) {
  ASSERT_TRUE(init_logging(logs(), false, options(LogFileBounds{.per_day_bytes = 16 << 10, .total_bytes = 1 << 20})));
  for (int i = 0; i < 1000; ++i) {
    TAVIK_LOG_WARN("mcp::server", "mcp: {} connections are open; the idle ones make way for newcomers", 64);
    if (i % 100 == 0) TAVIK_LOG_WARN("other", "warning {}", distinct(static_cast<std::size_t>(i)));
  }
  m_ms += 61'000;
  TAVIK_LOG_WARN("later", "a minute later");
  auto lines = stderr_lines();
  EXPECT_EQ(std::ranges::count_if(lines, [](const auto& l) { return l.starts_with("[WARN mcp::server] mcp: 64 "); }),
            10);
  EXPECT_EQ(std::ranges::count_if(lines, [](const auto& l) { return l.starts_with("[WARN other] warning "); }), 10);
  EXPECT_EQ(lines.at(lines.size() - 2),
            "[WARN log] log: 990 more lines like \"[WARN mcp::server] mcp: 64 connections are open; the idle ones make "
            "way for newcomers\" were left off standard error in 61 s; the day file has them");
  EXPECT_EQ(lines.back(), "[WARN later] a minute later");

  // Distinct warnings until the day's bound is spent: one line says so.
  for (std::size_t i = 0; i < 2000; ++i) TAVIK_LOG_WARN("other", "warning {}", distinct(i));
  EXPECT_LE(stderr_bytes(), 16u << 10);
  EXPECT_GT(stderr_bytes(), (16u << 10) - 200);
  EXPECT_EQ(stderr_lines().back(),
            "[WARN log] log: standard error has had 16384 bytes of lines today; the rest of the day's go to the day "
            "file only");
  // The next day has its own bound.
  m_ms += 24 * 3'600'000;
  TAVIK_LOG_WARN("other", "the next day");
  EXPECT_EQ(stderr_lines().back(), "[WARN other] the next day");
}

// The folder's total holds at all times: when the day's file opens, the
// oldest others go until they and the day's file at its bound hold it,
// and the day's file then grows and is cut within that room.
TEST_F(LogBoundsTest, TheFolderHoldsItsTotalWhileTheDaysFileGrows) {
  const std::vector<std::string> old = old_logs(4, 3000);
  ASSERT_TRUE(init_logging(logs(), false, options(LogFileBounds{.per_day_bytes = 4096, .total_bytes = 12'000})));
  for (int i = 0; i < 400; ++i) {
    TAVIK_LOG_INFO("a", "record {:04} of a steady stream", i);
    ASSERT_LE(folder_bytes(logs()), 12'000u) << i;
  }
  // 7904 bytes for the others: the two newest stay.
  EXPECT_FALSE(std::filesystem::exists(logs() / old[0]));
  EXPECT_FALSE(std::filesystem::exists(logs() / old[1]));
  EXPECT_TRUE(std::filesystem::exists(logs() / old[2]));
  EXPECT_TRUE(std::filesystem::exists(logs() / old[3]));
}

// Others at the most the total leaves them, then a day's file cut again
// and again: while a cut's copy lies beside the file it replaces, the two
// and the others still hold the total.
TEST_F(LogBoundsTest, TheFolderHoldsItsTotalWhileTheDaysFileIsCut) {
  constexpr std::uint64_t TOTAL = 256 << 10;
  (void)old_logs(40, 5'000);
  std::atomic<int> cuts{0};
  std::atomic<std::uint64_t> largest{0};
  LoggingOptions o = options(LogFileBounds{.per_day_bytes = 64 << 10, .total_bytes = TOTAL});
  o.during_cut = [&] {
    ++cuts;
    const std::uint64_t now = all_files_bytes(logs());
    if (now > largest.load()) largest = now;
  };
  ASSERT_TRUE(init_logging(logs(), false, o));
  const std::string padding(80, '.');
  for (int i = 0; i < 4'000; ++i) {
    TAVIK_LOG_INFO("a", "record {:05} of a steady stream {}", i, padding);
    // Each hundred records (14 KB) fit in what is held while a cut runs: a
    // busy machine's slow cutting thread leaves none out, so every record
    // reaches the file and the cuts it takes come.
    if (i % 100 == 99) settle_logging();
  }
  settle_logging();
  EXPECT_GE(cuts.load(), 3);
  EXPECT_LE(largest.load(), TOTAL) << "the folder held " << largest.load() << " bytes during a cut";
  EXPECT_LE(all_files_bytes(logs()), TOTAL);
}

// The bounds the program ships, through init_logging as the application
// calls it (no bounds of the test's own): a day's file of at most 8 MiB,
// standard error of at most 8 MiB a day, and the folder within 40 MiB, so
// that of nine old logs of 5 MiB the six newest stay beside the day's
// file.
TEST_F(LogBoundsTest, TheBoundsTheProgramShipsAreEightMiBADayAndFortyForTheFolder) {
  const std::vector<std::string> old = old_logs(9, 5 * MIB);
  ASSERT_TRUE(init_logging(logs(), false, options()));
  TAVIK_LOG_INFO("shell", "tavik starting");
  // Warnings of distinct kinds, 9 MiB of them as standard error writes
  // them: more than its day and the day file's bound take.
  std::uint64_t written = 0;
  for (std::size_t i = 0; written < 9 * MIB; ++i) {
    const std::string message = fmt::format("warning {} {}", distinct(i), std::string(60, '.'));
    TAVIK_LOG_WARN("other", "{}", message);
    written += message.size() + 14;
    if (i % 1000 == 0) {
      ASSERT_LE(std::filesystem::file_size(logs() / TODAY), 8 * MIB) << i;
      ASSERT_LE(folder_bytes(logs()), 40 * MIB) << i;
    }
  }
  settle_logging();
  EXPECT_LE(std::filesystem::file_size(logs() / TODAY), 8 * MIB);
  // A cut keeps at least the head and the newest quarter of the bound.
  EXPECT_GT(std::filesystem::file_size(logs() / TODAY), 3 * MIB);
  EXPECT_NE(read_file(logs() / TODAY).find("[INFO  shell] tavik starting\n"), std::string::npos);
  EXPECT_LE(stderr_bytes(), 8 * MIB);
  EXPECT_GT(stderr_bytes(), 8 * MIB - 1024);
  EXPECT_EQ(stderr_lines().back(),
            "[WARN log] log: standard error has had 8 MiB of lines today; the rest of the day's go to the day file "
            "only");
  for (std::size_t i = 0; i < old.size(); ++i) EXPECT_EQ(std::filesystem::exists(logs() / old[i]), i >= 3) << old[i];
  EXPECT_LE(folder_bytes(logs()), 40 * MIB);
}

}  // namespace
}  // namespace tavik::foundation
