#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tavik/syncsafe/file_modes.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::syncsafe {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The mask is process-wide: every test puts back the one it found.
class FileModes : public ::testing::Test {
 protected:
  void SetUp() override { m_saved = ::umask(022); }
  void TearDown() override { ::umask(m_saved); }
  mode_t m_saved = 0;
};

TEST_F(FileModes, ThePrivateMaskMakesFoldersAndFilesTheUsersAlone) {
  TempDir dir;
  ::umask(002);
  use_private_file_mask();
  ASSERT_TRUE(syncsafe_create_dir_all(dir / "a" / "b").has_value());
  ASSERT_TRUE(syncsafe_write_durable(dir / "a" / "b" / "settings.json", "{}").has_value());
  ASSERT_TRUE(syncsafe_write(dir / "a" / "tavik.lock", "1").has_value());
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "settings.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "a" / "tavik.lock"), 0600u);
  // An export to a folder the user chose gets what their own mask gives.
  EXPECT_EQ(user_file_mode(), 0664u);
  ASSERT_TRUE(syncsafe_write(dir / "meeting.ogg", "x").has_value());
  ASSERT_TRUE(give_user_file_mode(dir / "meeting.ogg").has_value());
  EXPECT_EQ(mode_of(dir / "meeting.ogg"), 0664u);
  EXPECT_FALSE(give_user_file_mode(dir / "missing").has_value());
}

TEST_F(FileModes, AnOpenFolderIsClosedWithTheFilesItNames) {
  TempDir dir;
  const fs::path folder = dir / "profile";
  fs::create_directories(folder / "sessions");
  for (const char* name : {"keys.vault.json", "settings.json", "notes.txt"}) std::ofstream(folder / name) << "x";
  fs::create_symlink(folder / "notes.txt", folder / "keys.vault.link");
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "sessions").c_str(), 0755);
  for (const char* name : {"keys.vault.json", "settings.json", "notes.txt"}) ::chmod((folder / name).c_str(), 0644);
  const auto is_private = [](std::string_view name) { return name.starts_with("keys.") || name == "settings.json"; };

  EXPECT_TRUE(close_to_user(folder, is_private));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "keys.vault.json"), 0600u);
  EXPECT_EQ(mode_of(folder / "settings.json"), 0600u);
  // What it does not name, and what a link points at, stay as they were.
  EXPECT_EQ(mode_of(folder / "notes.txt"), 0644u);
  EXPECT_EQ(mode_of(folder / "sessions"), 0755u);
  // Closed already: nothing to say the second time.
  EXPECT_FALSE(close_to_user(folder, is_private));

  // A closed folder with one open key file is still reported.
  ::chmod((folder / "keys.vault.json").c_str(), 0640);
  EXPECT_TRUE(close_to_user(folder, is_private));
  EXPECT_EQ(mode_of(folder / "keys.vault.json"), 0600u);
  EXPECT_FALSE(close_to_user(dir / "missing", is_private));
}

}  // namespace
}  // namespace tavik::syncsafe
