#include "tavik/base/small_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "tavik/testing/temp_dir.h"

namespace tavik::base {
namespace {

TEST(SmallFile, ReadsAFileWholeAndAProcFileOfItsOwnProcess) {
  tavik::testing::TempDir dir;
  const std::string bytes = std::string("a\0b\n", 4) + std::string(10000, 'x');
  std::ofstream(dir / "f", std::ios::binary) << bytes;
  EXPECT_EQ(read_small_file(dir / "f"), bytes);
  const auto stat = read_small_file("/proc/self/stat");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->substr(0, std::to_string(::getpid()).size() + 1), std::to_string(::getpid()) + " ");
}

// A file that opens but fails when read (a folder here; a /proc file of a
// process that ended after the open fails the same way) is no contents, not
// an exception.
TEST(SmallFile, AFileThatOpensButCannotBeReadAndAMissingOneHaveNoContents) {
  tavik::testing::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(read_small_file(dir / "folder"), std::nullopt);
  EXPECT_EQ(read_small_file(dir / "missing"), std::nullopt);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A read that fails after the open gives its descriptor back: a hundred of
// them leave the process with as many descriptors as before.
TEST(SmallFile, AFailedReadClosesItsDescriptor) {
  tavik::testing::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(read_small_file(dir / "folder"), std::nullopt);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace tavik::base
