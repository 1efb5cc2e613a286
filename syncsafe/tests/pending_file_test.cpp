// A file written in pieces and put in place at the end: nothing of it is
// visible before, it replaces the target in one step, it is flushed, and
// a dropped or failed one leaves no file behind, whether the file system
// made it unnamed or it had to be a named stand-in.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <vector>

#include "file_contents.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/pending_file.h"
#include "tavik/syncsafe/transient_names.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::syncsafe {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using test::names_in;
using tavik::testing::read_file;

void spit(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The file system's own unnamed files, or the named stand-in (the first
// attempt to make an unnamed file is told the file system has none).
enum class Kind { Unnamed, Named };

class PendingFileTest : public ::testing::TestWithParam<Kind> {
 protected:
  PendingFileTest() {
    fs::create_directories(m_pending);
    fs::create_directories(m_target_folder);
  }

  // The injector of each test: none for unnamed files; for the stand-in,
  // "not supported" to the unnamed file, then `more`.
  ScopedFileFaults faults(FaultInjector more = {}, FlushObserver observe = {}) {
    const bool named = GetParam() == Kind::Named;
    return ScopedFileFaults(
        [named, folder = m_pending, more](FileOp op, const fs::path& path) {
          if (named && op == FileOp::Create && path == folder) return EOPNOTSUPP;
          return more ? more(op, path) : 0;
        },
        [](std::uint64_t) {}, std::move(observe));
  }

  TempDir m_dir;
  fs::path m_pending = m_dir / "inbox";
  fs::path m_target_folder = m_dir / "inbox" / "sessions" / "s1";
  fs::path m_target = m_target_folder / "mic.m4a";
};

TEST_P(PendingFileTest, NothingIsSeenUntilTheCommitPutsTheWholeFileInPlace) {
  auto injected = faults();
  spit(m_target, "the old file");
  auto file = PendingFile::create(m_pending);
  ASSERT_TRUE(file.has_value()) << file.error().to_string();
  const std::string body(9 * 1024 * 1024 + 5, 'b');  // past two hand-offs to the disk
  for (std::size_t at = 0; at < body.size(); at += 1024 * 1024) {
    ASSERT_TRUE(file->write(bytes_of(std::string_view(body).substr(at, 1024 * 1024))).has_value());
  }
  EXPECT_EQ(file->size(), body.size());
  EXPECT_EQ(read_file(m_target), "the old file");
  const auto during = names_in(m_pending);
  if (GetParam() == Kind::Unnamed) {
    EXPECT_EQ(during, std::vector<std::string>{"sessions"});
  } else {
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(is_transient_file_name(during[0])) << during[0];
  }

  ASSERT_TRUE(file->commit(m_target).has_value());
  EXPECT_EQ(read_file(m_target), body);
  EXPECT_EQ(names_in(m_pending), std::vector<std::string>{"sessions"});
  EXPECT_EQ(names_in(m_target_folder), std::vector<std::string>{"mic.m4a"});
  EXPECT_FALSE(file->commit(m_target).has_value());
}

TEST_P(PendingFileTest, ADroppedFileLeavesNothingAndTheTargetAsItWas) {
  auto injected = faults();
  spit(m_target, "the old file");
  {
    auto file = PendingFile::create(m_pending);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write(bytes_of("half an upload")).has_value());
  }
  EXPECT_EQ(read_file(m_target), "the old file");
  EXPECT_EQ(names_in(m_pending), std::vector<std::string>{"sessions"});
  EXPECT_EQ(names_in(m_target_folder), std::vector<std::string>{"mic.m4a"});
}

// Each failing step of the commit: the target keeps its old content and
// no name is left behind.
TEST_P(PendingFileTest, ACommitThatFailsLeavesTheTargetAndNoStrayName) {
  std::optional<FileOp> failing;
  auto injected = faults([&failing, this](FileOp op, const fs::path& path) {
    if (op != failing) return 0;
    // The temporary name in the target's folder, not the pending folder.
    return op == FileOp::Create && path.parent_path() != m_target_folder ? 0 : EIO;
  });
  for (const FileOp step : {FileOp::Sync, FileOp::Create, FileOp::Rename}) {
    if (step == FileOp::Create && GetParam() == Kind::Named) continue;  // a stand-in is renamed, not linked
    spit(m_target, "the old file");
    {
      auto file = PendingFile::create(m_pending);
      ASSERT_TRUE(file.has_value());
      ASSERT_TRUE(file->write(bytes_of("the new file")).has_value());
      failing = step;
      EXPECT_FALSE(file->commit(m_target).has_value()) << static_cast<int>(step);
      failing.reset();
    }
    EXPECT_EQ(read_file(m_target), "the old file") << static_cast<int>(step);
    EXPECT_EQ(names_in(m_target_folder), std::vector<std::string>{"mic.m4a"}) << static_cast<int>(step);
    EXPECT_EQ(names_in(m_pending), std::vector<std::string>{"sessions"}) << static_cast<int>(step);
  }
}

TEST_P(PendingFileTest, TheFileAndTheTargetsFolderAreFlushed) {
  std::vector<std::pair<FileOp, fs::path>> flushed;
  auto injected = faults({}, [&flushed](FileOp op, const fs::path& path, int error) {
    if (error == 0) flushed.emplace_back(op, path);
  });
  auto file = PendingFile::create(m_pending);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write(bytes_of("x")).has_value());
  ASSERT_TRUE(file->commit(m_target).has_value());
  const std::vector<std::pair<FileOp, fs::path>> expected = {{FileOp::Sync, m_target},
                                                             {FileOp::SyncDir, m_target_folder}};
  EXPECT_EQ(flushed, expected);

  // Flushed early, the commit does not flush it again; written more
  // after, it does.
  flushed.clear();
  auto early = PendingFile::create(m_pending);
  ASSERT_TRUE(early.has_value());
  ASSERT_TRUE(early->write(bytes_of("x")).has_value());
  ASSERT_TRUE(early->flush().has_value());
  ASSERT_TRUE(early->commit(m_target).has_value());
  auto more = PendingFile::create(m_pending);
  ASSERT_TRUE(more.has_value());
  ASSERT_TRUE(more->write(bytes_of("x")).has_value());
  ASSERT_TRUE(more->flush().has_value());
  ASSERT_TRUE(more->write(bytes_of("y")).has_value());
  ASSERT_TRUE(more->commit(m_target).has_value());
  const std::vector<std::pair<FileOp, fs::path>> expected_after = {
      {FileOp::Sync, fs::path()},     {FileOp::SyncDir, m_target_folder}, {FileOp::Sync, fs::path()},
      {FileOp::Sync, m_target},       {FileOp::SyncDir, m_target_folder}};
  EXPECT_EQ(flushed, expected_after);
  EXPECT_EQ(read_file(m_target), "xy");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PendingFileTest, ::testing::Values(Kind::Unnamed, Kind::Named),
                         [](const auto& info) { return info.param == Kind::Unnamed ? "Unnamed" : "Named"; });

}  // namespace
}  // namespace tavik::syncsafe
