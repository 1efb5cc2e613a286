/*
 * Checks what can be learnt about a process from its id: its name, start time and age, and whether
 * it holds a given file open. Some tests ask about live processes, this one and forked children
 * that pause until they are killed. Others write a small proc tree into a temporary folder and
 * pass its path, which allows exact expected values. A killed child keeps its id until waitpid has
 * reaped it, so it may be expected to be unknown only after that call.
 */
#include "tavik/platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tavik/testing/temp_dir.h"

namespace tavik::platform {
namespace {

TEST(Process, OwnNameIsTheExecutableFileName) {
  const auto name = process_name(current_process_id());
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
}

TEST(Process, ForkedChildSharesTheNameAndExitedChildHasNone) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Both names are read while the child is alive and compared only after it is gone, so a mismatch
  // leaves no paused child behind. They must be equal because fork without exec keeps the same
  // executable.
  const auto own = process_name(current_process_id());
  const auto other = process_name(static_cast<std::uint32_t>(child));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(other, own);
  EXPECT_FALSE(process_name(static_cast<std::uint32_t>(child)).has_value());
}

TEST(Process, IdZeroIsNoProcess) { EXPECT_FALSE(process_name(0).has_value()); }

TEST(Process, AProcessStartedBeforeNowAndAfterTheMachineBooted) {
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto started = process_started_at_unix_ms(current_process_id());
  ASSERT_TRUE(started.has_value());
  // The boot time is whole seconds: the start may be read up to a second late.
  EXPECT_LE(*started, now_ms + 1000);
  EXPECT_GT(*started, now_ms - 3'600'000) << "this test process started within the hour";
  EXPECT_FALSE(process_started_at_unix_ms(0).has_value());
}

// The start comes after the name, which may hold spaces and parentheses.
TEST(Process, TheStartIsReadPastANameWithSpacesAndParentheses) {
  // The start is field 22 of the process's stat file, in clock ticks since boot. Multiplying 250
  // by the tick rate makes it 250 seconds on any machine; added to the boot time of 1,700,000,000
  // seconds, this gives 1,700,000,250,000 ms. Splitting the line at blanks, or at the first
  // closing parenthesis, would shift the fields, since the name itself is "a (b) c".
  const tavik::testing::TempDir proc;
  std::filesystem::create_directories(proc.path() / "42");
  std::ofstream(proc.path() / "42" / "stat")
      << "42 (a (b) c) S 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " << 250 * ::sysconf(_SC_CLK_TCK)
      << " 1000 10 18446744073709551615\n";
  std::ofstream(proc.path() / "stat") << "cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n";
  EXPECT_EQ(process_started_at_unix_ms(42, proc.path()), 1'700'000'250'000);
  EXPECT_FALSE(process_started_at_unix_ms(43, proc.path()).has_value()) << "no such process";
  // Opening the file again empties it, so btime is gone while process 42 still has its own stat
  // file.
  std::ofstream(proc.path() / "stat") << "cpu  1 2 3\n";
  EXPECT_FALSE(process_started_at_unix_ms(42, proc.path()).has_value()) << "no boot time";
}

// The age counts on the boot clock: a child started now is younger than
// this process, by about the time between their starts.
TEST(Process, AProcessAgeIsTakenOnTheClockThatCountsFromBoot) {
  const auto own = process_age_ms(current_process_id());
  ASSERT_TRUE(own.has_value());
  EXPECT_GE(*own, 0);
  EXPECT_LT(*own, 3'600'000) << "this test process started within the hour";
  // Puts at least 300 ms between the two starts. The check below asks for only 250, which leaves
  // room for start times counted in whole clock ticks.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto young = process_age_ms(static_cast<std::uint32_t>(child));
  // Read after the child's age, so any delay between the two readings only widens the gap.
  const auto older = process_age_ms(current_process_id());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(young && older);
  EXPECT_LE(*young, *older - 250);
  EXPECT_FALSE(process_age_ms(static_cast<std::uint32_t>(child)).has_value());
  EXPECT_FALSE(process_age_ms(0).has_value());
}

// A file held open by a process, a file it does not hold, one it held and
// closed, and one whose name it took away while it held it.
TEST(Process, AFileHeldOpenIsKnownByItsDeviceAndInode) {
  const tavik::testing::TempDir dir;
  const auto identity = [](const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return std::pair<std::uint64_t, std::uint64_t>(info.st_dev, info.st_ino);
  };
  std::ofstream(dir.path() / "held") << "x";
  std::ofstream(dir.path() / "not held") << "x";
  // Must be taken before the name is removed below, since stat needs the path. The pair goes on
  // identifying the open file afterwards.
  const auto held = identity(dir.path() / "held");
  const auto not_held = identity(dir.path() / "not held");
  {
    std::ifstream open(dir.path() / "held");
    EXPECT_TRUE(process_holds_file_open(current_process_id(), held.first, held.second));
    EXPECT_FALSE(process_holds_file_open(current_process_id(), not_held.first, not_held.second));
    // Linux keeps the inode while a descriptor is open, so a lookup that compared paths would miss
    // the file from here on.
    std::filesystem::remove(dir.path() / "held");
    EXPECT_TRUE(process_holds_file_open(current_process_id(), held.first, held.second)) << "its name went";
  }
  EXPECT_FALSE(process_holds_file_open(current_process_id(), held.first, held.second)) << "closed";
  EXPECT_FALSE(process_holds_file_open(0, held.first, held.second));
}

TEST(Process, FallsBackToCommAndDropsTheDeletedMark) {
  testing::TempDir proc;
  std::filesystem::create_directories(proc / "42");
  // There is no exe link in this folder, so the name has to come from comm, without its line feed.
  std::ofstream(proc / "42" / "comm") << "tavik\n";
  EXPECT_EQ(process_name(42, proc.path()), std::optional<std::string>("tavik"));

  std::filesystem::create_directories(proc / "43");
  // Linux adds " (deleted)" to the target of exe once the running file has been unlinked. The
  // link's text is what counts: its target does not have to exist.
  std::filesystem::create_symlink("/opt/tavik/bin/tavik (deleted)", proc / "43" / "exe");
  EXPECT_EQ(process_name(43, proc.path()), std::optional<std::string>("tavik"));
}

}  // namespace
}  // namespace tavik::platform
