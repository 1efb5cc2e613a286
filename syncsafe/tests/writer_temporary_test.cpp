// A writer's temporary while it is held: its name, what this process knows
// of it, and the quit, which removes the files of writers it leaves
// unfinished, so that their renames, should they still come, leave each
// target as it was.

#include "tavik/syncsafe/writer_temporary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/transient_names.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::syncsafe {
namespace {

TEST(WriterTemporary, IsNamedAsEveryWritersTemporaryAndKnownWhileHeld) {
  const tavik::testing::TempDir dir;
  std::filesystem::path name;
  {
    const WriterTemporary held(dir.path() / "manifest.json");
    name = held.path();
    EXPECT_EQ(name.parent_path(), dir.path());
    EXPECT_TRUE(name.filename().string().starts_with("manifest.json.tmp." + std::to_string(::getpid()) + "."));
    EXPECT_EQ(writer_temporary_pid(name.filename().string()), static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(writer_temporary_held(name));
    const WriterTemporary other(dir.path() / "manifest.json");
    EXPECT_NE(other.path(), name);
  }
  EXPECT_FALSE(writer_temporary_held(name)) << "let go";
}

TEST(WriterTemporary, TheQuitRemovesWhatWritersHoldAndTheirRenamesThenLeaveTheTargets) {
  const tavik::testing::TempDir dir;
  const std::filesystem::path target = dir.path() / "notes.json";
  std::ofstream(target) << "the old notes";
  WriterTemporary unfinished(target);
  std::ofstream(unfinished.path()) << "half of the new";
  WriterTemporary placed(dir.path() / "speakers.json");
  std::ofstream(placed.path()) << "speakers";
  ASSERT_TRUE(placed.place([&] { return syncsafe_rename(placed.path(), dir.path() / "speakers.json"); }));

  EXPECT_GE(remove_held_temporaries(), 1u);
  EXPECT_FALSE(std::filesystem::exists(unfinished.path()));
  EXPECT_EQ(tavik::testing::read_file(dir.path() / "speakers.json"), "speakers") << "a file already in place stays";
  // The writer goes on after the quit: its file comes back, and its rename
  // is refused and takes the file away again.
  std::ofstream(unfinished.path()) << "the rest of the new";
  bool renamed = false;
  const auto done = unfinished.place([&] {
    renamed = true;
    return syncsafe_rename(unfinished.path(), target);
  });
  EXPECT_FALSE(done);
  EXPECT_FALSE(renamed);
  EXPECT_FALSE(std::filesystem::exists(unfinished.path()));
  EXPECT_EQ(tavik::testing::read_file(target), "the old notes");
}

// The quit while eight writers write their files over and over, each a
// whole megabyte of one letter: whatever each was doing then, once all
// have stopped no temporary is left, and every target holds one whole
// version, never a part of one.
TEST(WriterTemporary, TheQuitWhileWritersAreMidWriteLeavesNoTemporaryAndEveryTargetWhole) {
  const tavik::testing::TempDir dir;
  constexpr int WRITERS = 8;
  constexpr std::size_t BYTES = 1 << 20;
  std::atomic<bool> stop = false;
  std::atomic<int> writes = 0;
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    writers.emplace_back([&, w] {
      const std::filesystem::path target = dir.path() / ("file" + std::to_string(w) + ".json");
      for (int round = 0; !stop.load(); ++round) {
        (void)syncsafe_write_atomic(target, std::string(BYTES, static_cast<char>('a' + round % 26)));
        ++writes;
      }
    });
  }
  while (writes.load() < WRITERS * 4) std::this_thread::yield();
  (void)remove_held_temporaries();
  // The writers run on for a while after it, as they may while the process
  // ends.
  const int at_quit = writes.load();
  while (writes.load() < at_quit + WRITERS * 4) std::this_thread::yield();
  stop = true;
  for (std::thread& writer : writers) writer.join();

  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    ++files;
    EXPECT_FALSE(writer_temporary_pid(name).has_value()) << name << " was left";
    const std::string text = tavik::testing::read_file(entry.path());
    ASSERT_EQ(text.size(), BYTES) << name;
    EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos) << name << " holds parts of two versions";
  }
  EXPECT_EQ(files, WRITERS);
}

// A journaled writer's temporary is held as its own, and the quit leaves it
// for the journal's recovery at the next start.
TEST(WriterTemporary, TheQuitLeavesWhatAJournaledWriterHolds) {
  const tavik::testing::TempDir dir;
  const WriterTemporary journaled(dir.path() / "transcript.json", AtQuit::Leave);
  std::ofstream(journaled.path()) << "prepared";
  WriterTemporary unfinished(dir.path() / "notes.json");
  std::ofstream(unfinished.path()) << "half";
  EXPECT_TRUE(writer_temporary_held(journaled.path()));
  EXPECT_GE(remove_held_temporaries(), 1u);
  EXPECT_FALSE(std::filesystem::exists(unfinished.path()));
  EXPECT_EQ(tavik::testing::read_file(journaled.path()), "prepared");
  EXPECT_TRUE(writer_temporary_held(journaled.path()));
}

// The safe writer holds its temporary from its write to its rename, and
// lets go of it once it is in place.
TEST(WriterTemporary, TheSafeWritersTemporaryIsHeldUntilItIsInPlace) {
  const tavik::testing::TempDir dir;
  const std::filesystem::path target = dir.path() / "settings.json";
  std::vector<std::filesystem::path> held_at_rename;
  {
    const ScopedFileFaults faults(
        [&](FileOp op, const std::filesystem::path& path) {
          if (op != FileOp::Rename || path != target) return 0;
          for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (writer_temporary_held(entry.path())) held_at_rename.push_back(entry.path());
          }
          return 0;
        },
        [](std::uint64_t) {});
    ASSERT_TRUE(syncsafe_write_atomic(target, "{}"));
  }
  ASSERT_EQ(held_at_rename.size(), 1u);
  EXPECT_TRUE(held_at_rename[0].filename().string().starts_with("settings.json.tmp."));
  EXPECT_FALSE(writer_temporary_held(held_at_rename[0]));
  EXPECT_EQ(tavik::testing::read_file(target), "{}");
}

}  // namespace
}  // namespace tavik::syncsafe
