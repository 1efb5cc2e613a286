// How large the log grows, through the logger init_logging installs, as
// the running application has it: the day's file keeps its head, a marked
// gap with the first warning of each kind it dropped, and its newest
// lines; standard error is bounded as it is written; the folder holds its
// total at all times; and the bounds the program ships are those.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tavik/foundation/logging.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/scoped_time_zone.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::foundation {
namespace {

using tavik::testing::read_file;
using tavik::testing::ScopedTimeZone;
using namespace std::chrono;

constexpr std::uint64_t MIB = 1ull << 20;
constexpr std::string_view TODAY = "tavik-desktop-ab12-2025-03-04.log";

std::int64_t ms_of(sys_days date, int h, int m) {
  return duration_cast<milliseconds>(date.time_since_epoch()).count() + (h * 60 + m) * 60'000;
}
const std::int64_t MORNING = ms_of(std::chrono::year(2025) / 3 / 4, 8, 0);

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line_ending(const std::string& text, std::string_view end) {
  return std::ranges::any_of(lines_of(text), [&](const std::string& line) { return line.ends_with(end); });
}

// The log files in the folder, bytes in all (a cut's temporary copy,
// there for the moment of the cut, is none).
std::uint64_t folder_bytes(const std::filesystem::path& logs) {
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tavik-") && name.ends_with(".log")) bytes += entry.file_size();
  }
  return bytes;
}

// A message no other one is of a kind with: the number as letters.
std::string distinct(std::size_t n) {
  std::string letters;
  do {
    letters += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n > 0);
  return letters;
}

class LogBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override { base::reset_logger_for_tests(); }
  void TearDown() override { base::reset_logger_for_tests(); }

  // The options of the running application, but for the clock, the host
  // and standard error (whose lines are kept here); bounds only when given.
  LoggingOptions options(std::optional<LogFileBounds> bounds = std::nullopt) {
    LoggingOptions o;
    o.clock = [this] { return system_clock::time_point(milliseconds(m_ms.load())); };
    o.stderr_writer = [this](std::string_view line) {
      std::lock_guard lock(m_mutex);
      m_stderr_bytes += line.size() + 1;
      m_stderr.emplace_back(line);
    };
    o.host = "DESKTOP-AB12";
    o.host_given = true;
    o.forward_native_logs = false;
    if (bounds) o.bounds = *bounds;
    return o;
  }
  std::vector<std::string> stderr_lines() {
    std::lock_guard lock(m_mutex);
    return m_stderr;
  }
  std::uint64_t stderr_bytes() {
    std::lock_guard lock(m_mutex);
    return m_stderr_bytes;
  }
  std::filesystem::path logs() const { return m_dir.path() / "logs"; }
  // Old log files of `bytes` each (holes: they take no room), the first
  // written longest ago.
  std::vector<std::string> old_logs(int count, std::uint64_t bytes) {
    std::filesystem::create_directories(logs());
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back(fmt::format("tavik-desktop-ab12-2025-02-{:02}.log", i + 1));
      std::ofstream(logs() / names.back()).close();
      std::filesystem::resize_file(logs() / names.back(), bytes);
      std::filesystem::last_write_time(logs() / names.back(),
                                       std::chrono::file_clock::now() - hours(count - i));
    }
    return names;
  }

  ScopedTimeZone m_tz{"UTC0"};
  tavik::testing::TempDir m_dir;
  std::atomic<std::int64_t> m_ms{MORNING};
  std::mutex m_mutex;
  std::vector<std::string> m_stderr;
  std::uint64_t m_stderr_bytes = 0;
};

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
  // No warning among them: the gap ends at once, with its count.
  const std::size_t tail = lines.size() - (at + 2);
  const std::size_t dropped = 100 + RECORDS - at - tail;
  EXPECT_EQ(lines[at + 1], fmt::format("2025-03-04T08:00:00.000 [WARN  log] log: {} lines in all were dropped between "
                                       "the day's first lines and this one",
                                       dropped));
  for (std::size_t i = at + 2; i < lines.size(); ++i) {
    const std::size_t record = RECORDS - (lines.size() - i);
    EXPECT_EQ(lines[i], fmt::format("2025-03-04T08:00:00.000 [INFO  a] record {:04} of a steady stream", record));
  }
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
  EXPECT_GT(std::filesystem::file_size(logs() / TODAY), 4 * MIB);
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
