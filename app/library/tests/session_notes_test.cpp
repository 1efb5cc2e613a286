/*
 * Checks saving and loading a session's notes, and how the save keeps notes.md and the manifest's
 * entry for it in step. A save reads the manifest first, names the notes there if nothing is named
 * yet, and then writes the file; if that write fails, the name is taken out again. The tests look
 * at both files after success and after failure. The fixture's session is sealed, so its notes
 * pass through sealing as well.
 */
#include "tavik/library/session_notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library_test_support.h"
#include "tavik/library/session_folders.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::library {
namespace {

using test::LibraryProfile;
using test::write_text;

// Points the manifest at another path by editing it directly, without creating a file there.
// Returns whether the edit was stored.
bool name_other_notes(const LibraryProfile& profile, std::string_view id) {
  return session_store::update_manifest_at(
             profile.folder(id),
             [](recording::SessionManifest& m) { m.notes_md_relative = std::filesystem::path("other/notes.md"); })
      .has_value();
}

class SessionNotesTest : public ::testing::Test {
 protected:
  SessionNotesTest() {
    auto session = test::plain_session("tavik-1", 1);
    session.storage = testing::Storage::Sealed;
    profile.write(session);
  }
  std::filesystem::path folder() const { return profile.folder("tavik-1"); }
  LibraryProfile profile;
};

TEST_F(SessionNotesTest, NotesAreKeptExactlyAsSentAndSealedLikeTheSession) {
  // With no notes file yet, loading gives an empty text and not an error.
  EXPECT_EQ(*session_notes_load(profile.state(), "tavik-1"), "");
  const std::string text = "  # Notes\n\n- item\t\n\n";
  ASSERT_TRUE(session_notes_save(profile.state(), "tavik-1", text).has_value());
  EXPECT_EQ(*session_notes_load(profile.state(), "tavik-1"), text);
  EXPECT_EQ(test::read_text(folder() / "notes.md").substr(0, 4), "TSS1");  // stored sealed
  // Saving an empty text keeps the file. Loading alone could not tell this from a deleted file,
  // since both read as "", hence the check on the path.
  ASSERT_TRUE(session_notes_save(profile.state(), "tavik-1", "").has_value());
  EXPECT_TRUE(std::filesystem::exists(folder() / "notes.md"));
  EXPECT_EQ(*session_notes_load(profile.state(), "tavik-1"), "");
}

TEST_F(SessionNotesTest, TheFirstSaveNamesTheNotesInTheManifestAndLaterOnesLeaveItAlone) {
  ASSERT_TRUE(session_notes_save(profile.state(), "tavik-1", "one").has_value());
  EXPECT_EQ(read_manifest_in_folder(folder())->notes_md_relative, std::filesystem::path("notes.md"));
  // The inode of manifest.json is compared across the second save: a manifest replaced by a new
  // file would show another number.
  struct stat before {};
  ASSERT_EQ(::stat((folder() / "manifest.json").c_str(), &before), 0);
  ASSERT_TRUE(session_notes_save(profile.state(), "tavik-1", "two").has_value());
  struct stat after {};
  ASSERT_EQ(::stat((folder() / "manifest.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A manifest naming another file keeps it; the notes still go to notes.md.
  auto other = test::plain_session("tavik-2", 2);
  profile.write(other);
  ASSERT_TRUE(name_other_notes(profile, "tavik-2"));
  ASSERT_TRUE(session_notes_save(profile.state(), "tavik-2", "kept").has_value());
  EXPECT_EQ(read_manifest_in_folder(profile.folder("tavik-2"))->notes_md_relative,
            std::filesystem::path("other/notes.md"));
  EXPECT_EQ(*session_notes_load(profile.state(), "tavik-2"), "kept");
}

TEST_F(SessionNotesTest, ReadFailuresAreIoAndALockedSessionIsVaultLocked) {
  auto plain = test::plain_session("tavik-3", 3);
  profile.write(plain);
  // These bytes are not valid UTF-8; the load must report that as Io and not hand over damaged
  // text.
  write_text(profile.folder("tavik-3") / "notes.md", "\xff\xfe");
  EXPECT_EQ(session_notes_load(profile.state(), "tavik-3").error().kind(), foundation::AppErrorKind::Io);

  // The cached key has to go before the vault is locked, or the sealed notes might still be opened
  // with it.
  sealfile::forget_cached_session_key(folder());
  profile.lock();
  EXPECT_EQ(session_notes_load(profile.state(), "tavik-1").error(), foundation::AppError::vault_locked());
  profile.unlock();
}

// A session whose manifest cannot be read gets no notes file: the manifest
// is known good before anything is written.
TEST_F(SessionNotesTest, NothingIsWrittenWhenTheManifestCannotBeRead) {
  // The folder exists but holds no manifest, so the save gets as far as reading it and fails
  // there.
  std::filesystem::create_directories(profile.folder("tavik-4"));
  const auto failed = session_notes_save(profile.state(), "tavik-4", "lost?");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), foundation::AppErrorKind::Config);
  // Only the start of the message is fixed; what follows the path is the reason for the failed
  // read.
  EXPECT_TRUE(
      failed.error().text().starts_with("read " + (profile.folder("tavik-4") / "manifest.json").string() + ": "))
      << failed.error().text();
  EXPECT_FALSE(std::filesystem::exists(profile.folder("tavik-4") / "notes.md"));
}

// Notes that could not be written must not stay named in the manifest.
TEST_F(SessionNotesTest, AFailedNotesWriteTakesBackTheManifestsNotesName) {
  {
    // The fault lives until the end of this block, so the checks after it use normal file
    // operations. It answers ENOSPC for creating a file whose name starts with notes.md, which
    // also catches a temporary name built on it; 0 lets everything else pass, including the
    // manifest's own write.
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const std::filesystem::path& path) {
          return op == syncsafe::FileOp::Create && path.filename().string().starts_with("notes.md") ? ENOSPC : 0;
        },
        [](std::uint64_t) {});
    const auto failed = session_notes_save(profile.state(), "tavik-1", "text");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), foundation::AppErrorKind::Io);
  }
  EXPECT_FALSE(std::filesystem::exists(folder() / "notes.md"));
  // Back to no name, as before the save. A name left behind would point at a file that does not
  // exist.
  EXPECT_EQ(read_manifest_in_folder(folder())->notes_md_relative, std::nullopt);
}

}  // namespace
}  // namespace tavik::library
