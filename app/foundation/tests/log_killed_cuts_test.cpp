// Runs of the day log killed in the middle of a cut, one after another, on
// a folder its old logs fill to the total: what each killed run leaves,
// with every file of the folder counted, and a later run that cuts; and
// the copies killed cuts left under their names.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "log_bounds_fixture.h"
#include "tavik/testing/ended_process.h"
#include "tavik/testing/child_test.h"

namespace tavik::foundation {
namespace {

using namespace log_bounds;
using tavik::testing::read_file;

constexpr std::uint64_t TOTAL = 256 << 10;
constexpr LogFileBounds BOUNDS{.per_day_bytes = 64 << 10, .total_bytes = TOTAL};
constexpr const char* KILLED_CUT_DIR = "TAVIK_TEST_LOG_KILLED_CUT_DIR";

// The child: the day log of the folder it is given, killed by itself while
// its first cut's copy is written and not yet in place.
TEST_F(LogBoundsTest, KilledCutChildDiesInTheMiddleOfACut) {
  const char* dir = std::getenv(KILLED_CUT_DIR);
  if (dir == nullptr) GTEST_SKIP() << "run by LogBoundsTest.RunsKilledInTheMiddleOfACutLeaveTheFolderWithinItsTotal";
  LoggingOptions o = options(BOUNDS);
  o.during_cut = [] { ::raise(SIGKILL); };
  ASSERT_TRUE(init_logging(dir, false, o));
  const std::string padding(80, '.');
  for (int i = 0; i < 100'000; ++i) TAVIK_LOG_INFO("a", "record {:06} of a killed run {}", i, padding);
  settle_logging();
  ::_exit(3);  // no cut came
}

TEST_F(LogBoundsTest, RunsKilledInTheMiddleOfACutLeaveTheFolderWithinItsTotal) {
  (void)old_logs(40, 6'000);
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("killed run " + std::to_string(run + 1));
    const pid_t child = tavik::testing::spawn_child_test("LogBoundsTest.KilledCutChildDiesInTheMiddleOfACut",
                                                         {std::string(KILLED_CUT_DIR) + "=" + logs().string()});
    ASSERT_TRUE(tavik::testing::ended_by_sigkill(child));
    EXPECT_LE(all_files_bytes(logs()), TOTAL) << "the folder after the kill";
    for (const auto& entry : std::filesystem::directory_iterator(logs())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.starts_with("tavik-") && name.ends_with(".log")) << name << " was left by the killed cut";
    }
  }

  std::atomic<std::uint64_t> largest{0};
  LoggingOptions o = options(BOUNDS);
  o.during_cut = [&] {
    const std::uint64_t now = all_files_bytes(logs());
    if (now > largest.load()) largest = now;
  };
  ASSERT_TRUE(init_logging(logs(), false, o));
  TAVIK_LOG_INFO("shell", "the run after the killed ones starting");
  EXPECT_LE(all_files_bytes(logs()), TOTAL) << "the folder once the next run's log is open";
  const std::string padding(80, '.');
  for (int i = 0; i < 4'000; ++i) TAVIK_LOG_INFO("a", "record {:05} of the next run {}", i, padding);
  settle_logging();
  EXPECT_LE(largest.load(), TOTAL) << "the folder held " << largest.load() << " bytes during a cut";
  EXPECT_LE(all_files_bytes(logs()), TOTAL);
  EXPECT_NE(read_file(logs() / TODAY).find("] the run after the killed ones starting\n"), std::string::npos);
}

// Copies that cuts killed at their rename (or in an earlier version) left
// under their names, within the quarter of an hour in which they stay, and
// the stand-in of a file system without unnamed files: the folder's total
// counts them, so older logs make room for them.
TEST_F(LogBoundsTest, CopiesThatKilledCutsLeftCountTowardTheFolder) {
  const std::vector<std::string> old = old_logs(40, 6'000);
  const pid_t ended = tavik::testing::ended_process_pid();
  ASSERT_GT(ended, 0);
  const std::string pid = std::to_string(ended);
  for (const std::string& name : {std::string(TODAY) + ".tmp." + pid + ".0", std::string(TODAY) + ".tmp." + pid + ".1",
                                  ".pending.tmp." + pid + ".2"}) {
    std::ofstream(logs() / name) << std::string(30'000, 'c');
    // A minute before the log's clock.
    std::filesystem::last_write_time(
        logs() / name, std::chrono::file_clock::from_sys(system_clock::time_point(milliseconds(MORNING))) - minutes(1));
  }
  ASSERT_TRUE(init_logging(logs(), false, options(BOUNDS)));
  TAVIK_LOG_INFO("shell", "tavik starting");
  EXPECT_TRUE(eventually([&] { return all_files_bytes(logs()) <= TOTAL; })) << all_files_bytes(logs());
  EXPECT_TRUE(std::filesystem::exists(logs() / (".pending.tmp." + pid + ".2"))) << "within its quiet time";
  EXPECT_FALSE(std::filesystem::exists(logs() / old.front()));
  EXPECT_TRUE(std::filesystem::exists(logs() / old.back()));
}

}  // namespace
}  // namespace tavik::foundation
