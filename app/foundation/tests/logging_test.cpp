/*
 * Runs the installed logger end to end in a temporary folder: a test builds options, calls
 * init_logging, logs through the macros or forward_native_log_message, then reads the day file and
 * the captured standard error lines. The logger belongs to the whole process, so the fixture
 * resets it around each test, and a test that installs twice must reset in between. The options
 * carry callbacks into the fixture's clock and line buffer, so both have to outlive the installed
 * logger. Tests that compare timestamps set the time zone and the clock before they log.
 */
#include "tavik/foundation/logging.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <whisper.h>

#include "tavik/foundation/log_sinks.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/scoped_time_zone.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::foundation {
namespace {

using tavik::testing::read_file;
using tavik::testing::ScopedTimeZone;
using namespace std::chrono;
using base::LogLevel;

// A clock the test moves by hand.
struct FakeClock {
  // Milliseconds since the Unix epoch. Atomic, so a test can move the time while another thread
  // reads it.
  std::atomic<std::int64_t> ms{0};
  LogClock clock() {
    // The closure keeps a pointer to this object, so the object must stay in place for as long as
    // a logger uses the clock.
    return [this] { return system_clock::time_point(milliseconds(ms.load())); };
  }
};

// Unix milliseconds of a UTC instant.
std::int64_t utc_ms(int year, unsigned month, unsigned day, int h, int m, int s, int ms) {
  // The day count and the time of day are added separately: 21:59:59.999 gives 79,199,999 ms after
  // midnight, one short of 22:00. The fields are not checked for range.
  const sys_days date = std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day);
  return duration_cast<milliseconds>(date.time_since_epoch()).count() + ((h * 60 + m) * 60 + s) * 1000 + ms;
}

class LoggingTest : public ::testing::Test {
 protected:
  // A logger left over from an earlier test would make this test's init_logging fail, since a
  // second install is refused.
  void SetUp() override { base::reset_logger_for_tests(); }
  // Runs before the members are destroyed, while the clock and the line buffer that the logger's
  // callbacks point to still exist.
  void TearDown() override { base::reset_logger_for_tests(); }

  LoggingOptions options() {
    LoggingOptions o;
    o.clock = m_clock.clock();
    // Stands in for standard error. The line is copied, because the view need not stay valid after
    // the call, and the lock pairs with the one in stderr_lines().
    o.stderr_writer = [this](std::string_view line) {
      std::lock_guard lock(m_mutex);
      m_stderr.emplace_back(line);
    };
    // Upper case on purpose: the expected file names hold desktop-ab12, so these tests also check
    // that the host is lower-cased.
    o.host = "DESKTOP-AB12";
    o.host_given = true;
    // Keeps messages from the native libraries out of files whose whole text is compared. The test
    // of the whisper hook turns this back on.
    o.forward_native_logs = false;
    return o;
  }
  // Returns a copy made under the lock, so the caller can walk it while more lines arrive.
  std::vector<std::string> stderr_lines() {
    std::lock_guard lock(m_mutex);
    return m_stderr;
  }
  // The logs folder with these files of `bytes` bytes each, last written
  // their age before now; the clock then reads now.
  std::filesystem::path logs_with(const std::vector<std::pair<std::string, hours>>& files, std::size_t bytes) {
    const auto logs = m_dir / "logs";
    std::filesystem::create_directories(logs);
    // Write times on disk are real times, so the fake clock has to be set to the real now for the
    // ages to mean anything.
    const auto now = system_clock::now();
    m_clock.ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    for (const auto& [name, age] : files) {
      // The temporary stream closes at the end of this statement. Were it still open, a later
      // flush could replace the write time set next.
      std::ofstream(logs / name) << std::string(bytes, 'x');
      // File times have their own clock, whose epoch may differ from the system clock's, hence the
      // conversion.
      std::filesystem::last_write_time(
          logs / name, std::chrono::file_clock::from_sys(time_point_cast<system_clock::duration>(now - age)));
    }
    return logs;
  }

  testing::TempDir m_dir;
  FakeClock m_clock;
  std::mutex m_mutex;
  std::vector<std::string> m_stderr;
};

// Four records, three lines in the file: Debug is below the base level without verbose, and curl's
// Info just meets its cap. Standard error gets the warning alone, in its shorter form.
TEST_F(LoggingTest, WritesTheDayFileAndCopiesWarningsToStandardError) {
  ScopedTimeZone tz("UTC0");
  m_clock.ms = utc_ms(2025, 3, 4, 9, 15, 2, 123);
  const auto logs = m_dir / "logs";
  const auto today = init_logging(logs, /*verbose=*/false, options());
  ASSERT_TRUE(today.has_value()) << today.error();
  EXPECT_EQ(*today, logs / "tavik-desktop-ab12-2025-03-04.log");

  TAVIK_LOG_INFO("commands::settings", "settings saved");
  TAVIK_LOG_DEBUG("commands::settings", "not written");
  TAVIK_LOG_WARN("settings", "careful {}", 1);
  TAVIK_LOG_INFO("curl", "request");

  EXPECT_EQ(read_file(*today),
            "2025-03-04T09:15:02.123 [INFO  commands::settings] settings saved\n"
            "2025-03-04T09:15:02.123 [WARN  settings] careful 1\n"
            "2025-03-04T09:15:02.123 [INFO  curl] request\n");
  EXPECT_EQ(stderr_lines(), std::vector<std::string>{"[WARN settings] careful 1"});
}

struct VerboseCase {
  const char* name;
  bool verbose;
  std::string target;
  LogLevel level;
  // Whether the probe's text is expected in the day file.
  bool written;
};

// Joins the fixture's clock and captured lines with a table parameter, so the same set-up serves
// each row.
class LoggingLevelTest : public LoggingTest, public ::testing::WithParamInterface<VerboseCase> {};

TEST_P(LoggingLevelTest, AppliesBaseLevelAndCaps) {
  const VerboseCase& c = GetParam();
  ScopedTimeZone tz("UTC0");
  const auto today = init_logging(m_dir / "logs", c.verbose, options());
  ASSERT_TRUE(today.has_value());
  TAVIK_LOG(c.level, c.target, "probe");
  EXPECT_EQ(read_file(*today).find("probe") != std::string::npos, c.written);
}

// Verbose lowers the base level from Info to Debug, not to Trace. It does not lift the caps:
// curl's Debug and whisper's Info stay out even when verbose is on.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggingLevelTest,
    ::testing::Values(VerboseCase{"DebugOffNotWritten", false, "commands::settings", LogLevel::Debug, false},
                      VerboseCase{"DebugVerboseWritten", true, "commands::settings", LogLevel::Debug, true},
                      VerboseCase{"TraceVerboseNotWritten", true, "commands::settings", LogLevel::Trace, false},
                      VerboseCase{"HttpClientDebugNeverWritten", true, "curl", LogLevel::Debug, false},
                      VerboseCase{"WhisperInfoNotWritten", true, "whisper", LogLevel::Info, false},
                      VerboseCase{"WhisperWarnWritten", false, "whisper", LogLevel::Warn, true},
                      VerboseCase{"ErrorAlwaysWritten", false, "x", LogLevel::Error, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggingTest, RecordsAcrossLocalMidnightLandInTwoDayFiles) {
  // Two hours east of UTC: local midnight is 22:00 UTC.
  ScopedTimeZone tz("XYZ-2");
  // The sign in a POSIX zone string is the offset to add to reach UTC, so -2 lies east. This
  // instant reads 23:59:59.999 local time.
  m_clock.ms = utc_ms(2025, 3, 4, 21, 59, 59, 999);
  const auto logs = m_dir / "logs";
  ASSERT_TRUE(init_logging(logs, false, options()).has_value());
  TAVIK_LOG_INFO("a", "before midnight");
  // One millisecond crosses local midnight while the UTC date stays 4 March, so a file chosen by
  // the UTC date would fail here.
  m_clock.ms += 1;
  TAVIK_LOG_INFO("a", "after midnight");
  TAVIK_LOG_INFO("a", "same day again");

  EXPECT_EQ(read_file(logs / "tavik-desktop-ab12-2025-03-04.log"),
            "2025-03-04T23:59:59.999 [INFO  a] before midnight\n");
  EXPECT_EQ(read_file(logs / "tavik-desktop-ab12-2025-03-05.log"),
            "2025-03-05T00:00:00.000 [INFO  a] after midnight\n"
            "2025-03-05T00:00:00.000 [INFO  a] same day again\n");
}

// The second run marks where its lines begin, so that a cut keeps its
// start-up too.
TEST_F(LoggingTest, RestartOnTheSameDayAppends) {
  ScopedTimeZone tz("UTC0");
  m_clock.ms = utc_ms(2025, 3, 4, 10, 0, 0, 0);
  const auto today = init_logging(m_dir / "logs", false, options());
  ASSERT_TRUE(today.has_value());
  TAVIK_LOG_INFO("a", "first run");
  // Stands for the end of the first run. The process is still the same, so the marker line carries
  // this process's id.
  base::reset_logger_for_tests();
  ASSERT_TRUE(init_logging(m_dir / "logs", false, options()).has_value());
  TAVIK_LOG_INFO("a", "second run");
  // The marker comes before the second run's first record. The first run has none, because it
  // began a new file.
  EXPECT_EQ(read_file(*today), fmt::format("2025-03-04T10:00:00.000 [INFO  a] first run\n"
                                          "2025-03-04T10:00:00.000 [INFO  log] log: this run's lines begin here "
                                          "(process {})\n"
                                          "2025-03-04T10:00:00.000 [INFO  a] second run\n",
                                          ::getpid()));
}

TEST_F(LoggingTest, RetentionDeletesOnlyOurFilesOlderThanSevenDays) {
  ScopedTimeZone tz("UTC0");
  struct Entry {
    std::string name;
    hours age;
    bool kept;
  };
  // Age goes by the write time, not by the date in the name: both dated logs are named for 2020,
  // yet the one written six days ago stays. A numbered tavik.log.3 counts as ours; plain tavik.log
  // and a .gz file do not.
  const std::vector<Entry> entries = {
      {"tavik-x-2020-01-01.log", hours(8 * 24), false}, {"tavik-x-2020-01-03.log", hours(6 * 24), true},
      {"tavik.log.3", hours(8 * 24), false},            {"tavik.log", hours(30 * 24), true},
      {"notes.txt", hours(30 * 24), true},              {"tavik-x.log.gz", hours(30 * 24), true},
      // A cut's copy left by a process that ended during the cut, one a
      // cut is writing now, and one of this process's last written two
      // hours ago (the clock set forward since) that it still holds open.
      {"tavik-x-2020-01-03.log.tmp.7.1", hours(2), false}, {"tavik-x-2020-01-03.log.tmp.7.2", hours(0), true},
      {fmt::format("tavik-x-2020-01-03.log.tmp.{}.3", ::getpid()), hours(2), true},
  };
  std::vector<std::pair<std::string, hours>> files;
  for (const Entry& e : entries) files.emplace_back(e.name, e.age);
  const auto logs = logs_with(files, 4);
  // Keeps the last entry open in this process while init_logging runs, so the entry for the held
  // copy must stay at the end of the list.
  const std::ifstream held(logs / entries.back().name);
  ASSERT_TRUE(init_logging(logs, false, options()).has_value());
  // Checked with no record logged, so the old files have to be gone by the time init_logging
  // returns.
  for (const Entry& e : entries) EXPECT_EQ(std::filesystem::exists(logs / e.name), e.kept) << e.name;
}

TEST_F(LoggingTest, UnwritableLogsFolderIsReportedAndNothingIsInstalled) {
  std::ofstream(m_dir / "logs") << "a file where the folder belongs";
  // The parent of the folder is a regular file, so creating the folder must fail. After such a
  // failure not even Error is enabled.
  const auto result = init_logging(m_dir / "logs" / "inner", false, options());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("create logs dir: ")) << result.error();
  EXPECT_FALSE(base::log_enabled(LogLevel::Error));
}

TEST_F(LoggingTest, SecondInstallIsRefused) {
  ASSERT_TRUE(init_logging(m_dir / "logs", false, options()).has_value());
  // The second call returns an error and does not replace the first logger.
  const auto second = init_logging(m_dir / "logs", false, options());
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().starts_with("install logger: ")) << second.error();
}

TEST_F(LoggingTest, DayFileThatCannotBeOpenedLosesTheRecordAndRetries) {
  ScopedTimeZone tz("UTC0");
  m_clock.ms = utc_ms(2025, 3, 4, 10, 0, 0, 0);
  const auto logs = m_dir / "logs";
  const auto today = init_logging(logs, false, options());
  ASSERT_TRUE(today.has_value());
  // init_logging returned the path without creating the file, so a folder can still take its name.
  // The open is first tried when a record arrives.
  std::filesystem::create_directory(*today);  // a folder where the file belongs
  TAVIK_LOG_INFO("a", "lost");
  // An assertion and not an expectation, because the next line indexes the first element.
  ASSERT_EQ(stderr_lines().size(), 1u);
  EXPECT_TRUE(stderr_lines()[0].starts_with("log: could not open " + today->string())) << stderr_lines()[0];
  // With the folder gone, the next record opens the file under the same path. The lost record is
  // not kept for later, so the file holds one line.
  std::filesystem::remove(*today);
  TAVIK_LOG_INFO("a", "kept");
  EXPECT_EQ(read_file(*today), "2025-03-04T10:00:00.000 [INFO  a] kept\n");
}

// Both messages arrive at level 4 and are filed as ERROR. The probe gets a note in brackets and is
// held back from standard error; the other goes to both places. The line break the library puts at
// the end is removed, so no blank lines appear.
TEST_F(LoggingTest, MetalProbeGoesToTheFileWithANoteAndNotToStandardError) {
  ScopedTimeZone tz("UTC0");
  m_clock.ms = utc_ms(2025, 3, 4, 10, 0, 0, 0);
  const auto today = init_logging(m_dir / "logs", false, options());
  ASSERT_TRUE(today.has_value());
  forward_native_log_message(4, "ggml_metal_library_init_from_source: error compiling source\n", LOG_TARGET_GGML);
  forward_native_log_message(4, "ggml: real failure\n", LOG_TARGET_GGML);
  EXPECT_EQ(read_file(*today),
            "2025-03-04T10:00:00.000 [ERROR ggml] ggml_metal_library_init_from_source: error compiling source "
            "[tensor-capability probe only; standard Metal backend still engages]\n"
            "2025-03-04T10:00:00.000 [ERROR ggml] ggml: real failure\n");
  EXPECT_EQ(stderr_lines(), std::vector<std::string>{"[ERROR ggml] ggml: real failure"});
}

// Level 5 takes over the fate of the message before it. After the level 3 message it is written as
// WARN; after the level 2 message, which whisper's cap drops, it is dropped too.
TEST_F(LoggingTest, ContinuationPiecesKeepTheLevelOfTheirMessage) {
  ScopedTimeZone tz("UTC0");
  m_clock.ms = utc_ms(2025, 3, 4, 10, 0, 0, 0);
  const auto today = init_logging(m_dir / "logs", false, options());
  ASSERT_TRUE(today.has_value());
  forward_native_log_message(3, "whisper: slow\n", LOG_TARGET_WHISPER);
  forward_native_log_message(5, "more\n", LOG_TARGET_WHISPER);
  forward_native_log_message(2, "whisper: info\n", LOG_TARGET_WHISPER);
  forward_native_log_message(5, "dropped with its message\n", LOG_TARGET_WHISPER);
  EXPECT_EQ(read_file(*today),
            "2025-03-04T10:00:00.000 [WARN  whisper] whisper: slow\n"
            "2025-03-04T10:00:00.000 [WARN  whisper] more\n");
}

TEST_F(LoggingTest, WhisperLibraryMessagesArriveThroughItsHook) {
  LoggingOptions o = options();
  o.forward_native_logs = true;
  // Drops the fixture's clock. The text is searched for level and target alone, so the timestamps
  // do not matter.
  o.clock = {};
  const auto today = init_logging(m_dir / "logs", false, o);
  ASSERT_TRUE(today.has_value());
  // No such file exists in the fresh folder, so the load fails: whisper returns null, leaving
  // nothing to free, and reports the error through its log hook.
  const std::string missing = (m_dir / "no-such-model.bin").string();
  whisper_context* ctx = whisper_init_from_file_with_params(missing.c_str(), whisper_context_default_params());
  EXPECT_EQ(ctx, nullptr);
  const std::string text = read_file(*today);
  EXPECT_NE(text.find("[ERROR whisper] "), std::string::npos) << text;
  EXPECT_EQ(text.find("[INFO  whisper] "), std::string::npos) << text;
  // Any matching line will do, since the wording and the number of the messages are the library's
  // own.
  bool on_stderr = false;
  for (const auto& line : stderr_lines()) on_stderr = on_stderr || line.starts_with("[ERROR whisper] ");
  EXPECT_TRUE(on_stderr);
}

// The folder's logs past their total, counting the day's file at its
// bound: the least recently written go first; the day's own file stays
// even when it alone passes the total, and other files neither count nor
// go.
TEST_F(LoggingTest, TheFolderKeepsWithinItsTotalDroppingTheLeastRecentlyWrittenFirst) {
  ScopedTimeZone tz("UTC0");
  // Every log is younger than seven days, so age removes nothing and the total alone decides.
  const std::vector<std::pair<std::string, hours>> entries = {{"tavik-desktop-ab12-2020-01-02.log", hours(50)},
                                                              {"tavik-desktop-ab12-2020-01-01.log", hours(70)},
                                                              {"tavik.log.1", hours(60)},
                                                              {"tavik-desktop-ab12-2020-01-03.log", hours(30)},
                                                              {"notes.txt", hours(100)}};
  const auto logs = logs_with(entries, 3000);
  struct Case {
    std::uint64_t total;
    std::vector<std::string> kept;
  };
  // The first total is 10,096 bytes. The day's file is counted at its bound of 4,096, which leaves
  // 6,000, or two logs of 3,000. Of the four logs, those aged 70 and 60 hours go and those aged 50
  // and 30 stay. A total of 10 leaves room for none.
  const std::vector<Case> cases = {
      {6000 + 4096, {"tavik-desktop-ab12-2020-01-02.log", "tavik-desktop-ab12-2020-01-03.log", "notes.txt"}},
      {10, {"notes.txt"}},
  };
  // The cases share one folder, so each starts from what the one before left. The larger total has
  // to come first.
  for (const Case& c : cases) {
    base::reset_logger_for_tests();
    LoggingOptions o = options();
    o.bounds = {.per_day_bytes = 4096, .total_bytes = c.total};
    const auto today = init_logging(logs, false, o);
    ASSERT_TRUE(today.has_value());
    TAVIK_LOG_INFO("a", "the day's first record");
    std::vector<std::string> kept;
    for (const auto& [name, age] : entries) {
      if (std::filesystem::exists(logs / name)) kept.push_back(name);
    }
    // The entries are listed in no particular order, so both lists are sorted before they are
    // compared.
    std::ranges::sort(kept);
    std::vector<std::string> expected = c.kept;
    std::ranges::sort(expected);
    EXPECT_EQ(kept, expected) << c.total;
    // Searched for and not compared whole: the second round appends to the same day's file, after
    // the first round's lines. With a total of 10 the record must still be there.
    EXPECT_NE(read_file(*today).find("the day's first record"), std::string::npos) << c.total;
  }
}

}  // namespace
}  // namespace tavik::foundation
