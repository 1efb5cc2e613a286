#include "tavik/platform/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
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
  const auto own = process_name(current_process_id());
  const auto other = process_name(static_cast<std::uint32_t>(child));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(other, own);
  EXPECT_FALSE(process_name(static_cast<std::uint32_t>(child)).has_value());
}

TEST(Process, IdZeroIsNoProcess) { EXPECT_FALSE(process_name(0).has_value()); }

TEST(Process, FallsBackToCommAndDropsTheDeletedMark) {
  testing::TempDir proc;
  std::filesystem::create_directories(proc / "42");
  std::ofstream(proc / "42" / "comm") << "tavik\n";
  EXPECT_EQ(process_name(42, proc.path()), std::optional<std::string>("tavik"));

  std::filesystem::create_directories(proc / "43");
  std::filesystem::create_symlink("/opt/tavik/bin/tavik (deleted)", proc / "43" / "exe");
  EXPECT_EQ(process_name(43, proc.path()), std::optional<std::string>("tavik"));
}

}  // namespace
}  // namespace tavik::platform
