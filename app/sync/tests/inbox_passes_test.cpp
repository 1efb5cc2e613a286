/*
 * Checks two passes over the inbox on disk: one seals plain staged files and records where they
 * stand, the other moves import markers and refusals into a folder per device and drops what it
 * cannot place. Tests plant a small file tree under root(), run a pass, then compare the returned
 * count and the files left behind. The count covers files sealed or moved, not those skipped or
 * dropped. A failure comes back as an error whose text is checked, along with the state it must
 * leave for a later run. Symbolic links point into outside(), where nothing may change.
 */
#include "tavik/sync/inbox/inbox_passes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "inbox_fixture.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_records.h"

namespace tavik::sync::test {
namespace {

// The helpers describe the same five files three ways: planted as plain text, opened through the
// inbox, and as paths. Keep them in step, since the tests count on exactly five files to seal.
class InboxSealingPass : public InboxFixture {
 protected:
  // The result is dereferenced unchecked, so callers must pass a session and name that
  // session_file_path accepts.
  std::filesystem::path staged(std::string_view session, std::string_view name) const {
    return *session_file_path(root(), PHONE, session, name);
  }
  std::filesystem::path record(std::string_view kind, std::string_view name) const {
    return root() / "records" / device_inbox_folder(PHONE) / kind / name;
  }
  // An older inbox: staged files and records stored plain.
  void plant_plain_inbox() {
    // This file holds the device id and is no upload: it stays plain and is not part of the five.
    put(staged_sessions_dir(root(), PHONE) / "device", PHONE);
    put(staged("tavik-1", "manifest.json"), "{\"title\":\"standup\"}");
    put(staged("tavik-1", "chunks/0001.wav"), "RIFF....WAVE");
    put(staged("tavik-2", "transcript.json"), "{\"segments\":[]}");
    put(record("profile", "tags.json"), "{\"tags\":[]}");
    put(record("tavik-1", "meta.json"), "{\"m\":1}");
  }
  // Each planted file's text as the import would read it.
  std::map<std::string, std::string> opened_inbox() const {
    // The opening functions give the same text for a plain file and for its sealed form, so equal
    // maps before and after a pass mean that no content was lost and that each file still opens at
    // its own place.
    return {
        {"manifest", text_of(open_inbox_session_file(root(), PHONE, "tavik-1", "manifest.json"))},
        {"chunk", text_of(open_inbox_session_file(root(), PHONE, "tavik-1", "chunks/0001.wav"))},
        {"transcript", text_of(open_inbox_session_file(root(), PHONE, "tavik-2", "transcript.json"))},
        {"tags", text_of(open_inbox_file(root(), PHONE, "profile", "tags.json"))},
        {"meta", text_of(open_inbox_file(root(), PHONE, "tavik-1", "meta.json"))},
    };
  }
  std::vector<std::filesystem::path> planted() const {
    return {staged("tavik-1", "manifest.json"), staged("tavik-1", "chunks/0001.wav"),
            staged("tavik-2", "transcript.json"), record("profile", "tags.json"), record("tavik-1", "meta.json")};
  }
};

// Missing folders are a normal empty inbox: the comparison with 0 holds only if the pass
// succeeded.
TEST_F(InboxSealingPass, AnInboxWithoutFoldersSealsNothing) { EXPECT_EQ(seal_staged_inbox_files(root()), 0U); }

TEST_F(InboxSealingPass, SealsEveryPlainUploadInPlaceBoundToItsPlace) {
  plant_plain_inbox();
  const auto before = opened_inbox();
  ASSERT_EQ(seal_staged_inbox_files(root()), 5U);
  // Reads the raw bytes, past the opening functions, to see that the file on disk really changed
  // form.
  for (const auto& path : planted()) EXPECT_TRUE(slurp(path).starts_with("TSE1")) << path;
  EXPECT_EQ(opened_inbox(), before);
  EXPECT_EQ(slurp(staged_sessions_dir(root(), PHONE) / "device"), PHONE);
  EXPECT_EQ(seal_staged_inbox_files(root()), 0U);  // nothing plain is left
}

TEST_F(InboxSealingPass, LeavesWhatIsSealedOrNoUploadAsItIs) {
  const std::string envelope = envelope_v2_document("desk");
  // Each entry is passed over for its own reason: no content, a sealed prefix, a phone's envelope,
  // a name that is no finished upload, or a record path that is no record target. The last one has
  // a proper file name, but its session id lies in the range the library mints for itself.
  const std::pair<std::filesystem::path, std::string> kept[] = {
      {staged("tavik-1", "empty.json"), ""},
      {staged("tavik-1", "sealed.bin"), "TSE1 already"},
      {staged("tavik-1", "phone.json"), envelope},
      {staged("tavik-1", "live_transcript.jsonl.plaintext"), "sha256:x"},
      {staged("tavik-1", "notes.json.tmp.12.3"), "being written"},
      {record("profile", "notes.json"), "{}"},
      {record("profile", "tags.merged.json"), "{}"},
      {root() / "records" / device_inbox_folder(PHONE) / "loose.json", "{}"},
      {record("tavik-900000000000", "meta.json"), "{}"},
  };
  for (const auto& [path, text] : kept) put(path, text);
  put(outside() / "target.json", "outside");
  // The link has an ordinary upload name and a plain target, so only its being a link keeps it
  // from being sealed.
  std::filesystem::create_symlink(outside() / "target.json", staged("tavik-1", "link.json"));
  ASSERT_EQ(seal_staged_inbox_files(root()), 0U);
  for (const auto& [path, text] : kept) EXPECT_EQ(slurp(path), text) << path;
  EXPECT_EQ(slurp(outside() / "target.json"), "outside");
}

// Both trees are covered, with the link at a different level in each: the device folder of the
// staged sessions, and the kind folder below the device for records. Following either would reach
// a plain file that has a valid upload name.
TEST_F(InboxSealingPass, NeverSealsThroughALinkedFolder) {
  put(outside() / "tavik-1" / "manifest.json", "outside");
  std::filesystem::create_directories(root() / "sessions");
  std::filesystem::create_directory_symlink(outside(), staged_sessions_dir(root(), PHONE));
  std::filesystem::create_directories(root() / "records" / device_inbox_folder(PHONE));
  std::filesystem::create_directory_symlink(outside(), root() / "records" / device_inbox_folder(PHONE) / "profile");
  put(outside() / "tags.json", "outside");
  ASSERT_EQ(seal_staged_inbox_files(root()), 0U);
  EXPECT_EQ(slurp(outside() / "tavik-1" / "manifest.json"), "outside");
  EXPECT_EQ(slurp(outside() / "tags.json"), "outside");
}

// A leftover copy may be incomplete, so the pass must work from the plain file, which is still
// whole. The count is 1 because the leftover is cleared away, not sealed as a file of its own.
TEST_F(InboxSealingPass, APlainFileBesideItsLeftoverIsSealedAndTheLeftoverGoes) {
  put(staged("tavik-1", "transcript.json"), "{\"t\":2}");
  put(staged("tavik-1", "transcript.json.seal.tmp"), "half a seal");
  ASSERT_EQ(seal_staged_inbox_files(root()), 1U);
  EXPECT_FALSE(exists_nofollow(staged("tavik-1", "transcript.json.seal.tmp")));
  EXPECT_EQ(text_of(open_inbox_session_file(root(), PHONE, "tavik-1", "transcript.json")), "{\"t\":2}");
}

TEST_F(InboxSealingPass, AFileWrittenWhileItIsSealedIsLeftAsItIs) {
  put(staged("tavik-1", "notes.json"), "{\"n\":1}");
  {
    // Another writer replaces the file while its sealed copy is made.
    syncsafe::ScopedFileFaults writer(
        [&](syncsafe::FileOp op, const std::filesystem::path& path) {
          // Creating the temporary copy is the moment between the pass finding the plain file and
          // replacing it. A write landing here would be lost if the pass went on to rename its
          // older copy over the file.
          if (op == syncsafe::FileOp::Create && path.string().ends_with(".seal.tmp")) {
            // The new text is longer, 19 bytes against 7, so the change shows in the size as well
            // as in the content.
            put(staged("tavik-1", "notes.json"), "{\"n\":2,\"more\":true}");
          }
          // Zero injects no fault, so the create itself goes ahead.
          return 0;
        },
        [](std::uint64_t) {});
    const auto result = seal_staged_inbox_files(root());
    ASSERT_FALSE(result);
    // A file that changed counts as a failure and makes the whole pass return an error, though the
    // newer text is intact and a later run can seal it.
    EXPECT_EQ(foundation::display_app_error(result.error()), "config: 1 staged file(s) did not seal (0 sealed)");
  }
  EXPECT_TRUE(logged("changed while it was sealed"));
  EXPECT_EQ(slurp(staged("tavik-1", "notes.json")), "{\"n\":2,\"more\":true}");
  // The abandoned copy is removed at once; it holds the older text.
  EXPECT_FALSE(exists_nofollow(staged("tavik-1", "notes.json.seal.tmp")));
}

TEST_F(InboxSealingPass, WithTheKeyLockedEveryPlainFileFailsAndStaysPlain) {
  plant_plain_inbox();
  // Drops the key from memory, so each seal attempt fails before the plain file is replaced.
  sealfile::reset_key_store_for_tests();
  const auto result = seal_staged_inbox_files(root());
  ASSERT_FALSE(result);
  // Five failures show that the pass carries on after the first one and reports the total at the
  // end.
  EXPECT_EQ(foundation::display_app_error(result.error()), "config: 5 staged file(s) did not seal (0 sealed)");
  EXPECT_TRUE(logged("sync: inbox seal tavik-1/manifest.json: config: seal sessions/"));
  EXPECT_EQ(slurp(staged("tavik-1", "manifest.json")), "{\"title\":\"standup\"}");
}

// The pass is killed at each file system step that seals a file (making
// its copy, replacing the plain file); every file is then plain and whole
// or sealed, and the next run finishes the work.
TEST_F(InboxSealingPass, KilledAtEachFileAndRunAgainLeavesEveryFilePlainOrSealed) {
  // Create stops the pass before a copy is made, Rename when the copy is there but the plain file
  // has not yet been replaced.
  for (const syncsafe::FileOp kill_at : {syncsafe::FileOp::Create, syncsafe::FileOp::Rename}) {
    // Sealing one file takes one create and one rename, so the counts 1 to 5 reach each planted
    // file in turn.
    for (int n = 1; n <= 5; ++n) {
      SCOPED_TRACE(::testing::Message() << (kill_at == syncsafe::FileOp::Create ? "create " : "rename ") << n);
      // The round before left its files sealed, so each round needs a fresh plain inbox.
      std::filesystem::remove_all(root());
      plant_plain_inbox();
      const auto before = opened_inbox();
      // The child gets a copy of the parent's memory, the open key included, and can seal on its
      // own. Its hook and its death leave the parent's state alone.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::atomic<int> seen = 0;
        syncsafe::ScopedFileFaults kill(
            [&](syncsafe::FileOp op, const std::filesystem::path&) {
              // The counter moves only for the chosen operation. _exit runs no destructors, so
              // neither the pass nor the fixture tidies up, and the disk stays as a sudden stop
              // would leave it.
              if (op == kill_at && ++seen == n) ::_exit(0);
              return 0;
            },
            [](std::uint64_t) {});
        (void)seal_staged_inbox_files(root());
        ::_exit(1);  // the pass ended before its kill point
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      // Status 0 means the kill point was reached; a pass that ran to its end exits with 1 and
      // fails the round here.
      ASSERT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(opened_inbox(), before);  // plain and whole, or sealed
      const auto again = seal_staged_inbox_files(root());
      ASSERT_TRUE(again);
      for (const auto& path : planted()) EXPECT_TRUE(slurp(path).starts_with("TSE1")) << path;
      EXPECT_EQ(opened_inbox(), before);
      // With n = 3, two files were sealed before the stop and the third was not yet replaced, so
      // this run seals 6 - 3 = 3.
      EXPECT_EQ(*again, static_cast<std::uint64_t>(6 - n));  // the killed file is sealed in this run
      for (const auto& path : planted()) {
        std::filesystem::path leftover = path;
        // Appends to the file name itself; the / operator would add a new path component.
        leftover += ".seal.tmp";
        EXPECT_FALSE(exists_nofollow(leftover));
      }
    }
  }
}

class InboxRelinkPass : public InboxFixture {};

TEST_F(InboxRelinkPass, MovesMarkersAndRefusalsToTheirDeviceAndDropsTheRest) {
  put(root() / "sessions" / "tavik-7" / "manifest.json", "{}");  // staged without a device
  put(staged_sessions_dir(root(), PHONE) / "device", PHONE);
  library_session("tavik-1", PHONE);
  library_session("tavik-2", "");
  // Markers in the old flat layout name no device. It is looked up in the library session's
  // manifest, which is why the two markers below have nowhere to go.
  put(root() / "imported" / "tavik-1.json", "{\"audio\":\"a\"}");
  put(root() / "imported" / "tavik-2.json", "{}");  // manifest without origin
  put(root() / "imported" / "tavik-3.json", "{}");  // no library session
  put(imported_marker_path(root(), PHONE, "tavik-1"), "{\"old\":\"x\"}");
  // A refusal carries its own device id, so it can be placed without a library session.
  put(root() / "refused" / "tavik-4.json", std::string("{\"device_id\":\"") + std::string(OTHER_PHONE) +
                                               "\",\"reason\":\"sealed\",\"inputs\":{}}");
  put(root() / "refused" / "tavik-5.json", "not a refusal");

  // Counts the moved marker of tavik-1 and the moved refusal of tavik-4. The three files that are
  // dropped do not count.
  ASSERT_EQ(relink_imported_sessions(root(), sessions()), 2U);
  EXPECT_FALSE(exists_nofollow(root() / "sessions" / "tavik-7"));
  EXPECT_TRUE(exists_nofollow(staged_sessions_dir(root(), PHONE) / "device"));
  EXPECT_EQ(read_imported_marker(root(), PHONE, "tavik-1"), (TextMap{{"audio", "a"}}));  // replaced
  for (const char* gone : {"imported/tavik-1.json", "imported/tavik-2.json", "imported/tavik-3.json",
                           "refused/tavik-4.json", "refused/tavik-5.json"}) {
    EXPECT_FALSE(exists_nofollow(root() / gone)) << gone;
  }
  EXPECT_EQ(read_refusal(root(), OTHER_PHONE, "tavik-4")->reason, RefusalReason::Sealed);
  EXPECT_EQ(relink_imported_sessions(root(), sessions()), 0U);
}

TEST_F(InboxRelinkPass, NeverMovesThroughALinkedDeviceFolder) {
  library_session("tavik-1", PHONE);
  put(root() / "imported" / "tavik-1.json", "{}");
  // The target starts empty, so any file found in it afterwards came through the link.
  std::filesystem::create_directories(outside());
  std::filesystem::create_directory_symlink(outside(), root() / "imported" / device_inbox_folder(PHONE));
  const auto result = relink_imported_sessions(root(), sessions());
  ASSERT_FALSE(result);
  EXPECT_TRUE(foundation::display_app_error(result.error()).ends_with(": a symbolic link is on the way"));
  EXPECT_TRUE(std::filesystem::is_empty(outside()));
  // The old marker must outlive a failed move, or the record of the import would be gone.
  EXPECT_TRUE(exists_nofollow(root() / "imported" / "tavik-1.json"));
}

// An unreadable manifest is not a missing one: a marker without a library session is dropped, but
// here the device is merely unknown, so dropping the marker would lose a valid record.
TEST_F(InboxRelinkPass, AManifestThatCannotBeReadStopsTheStepAndKeepsTheRest) {
  std::filesystem::create_directories(sessions() / "tavik-1" / "manifest.json");  // a folder: cannot be read
  put(root() / "imported" / "tavik-1.json", "{}");
  put(root() / "refused" / "tavik-4.json", std::string("{\"device_id\":\"p\",\"reason\":\"sealed\",\"inputs\":{}}"));
  const auto result = relink_imported_sessions(root(), sessions());
  ASSERT_FALSE(result);
  EXPECT_TRUE(foundation::display_app_error(result.error()).starts_with("io: read the origin of tavik-1: "))
      << foundation::display_app_error(result.error());
  EXPECT_TRUE(exists_nofollow(root() / "imported" / "tavik-1.json"));
  // Nothing is wrong with this refusal; it stays in the old place because the step stopped at the
  // marker.
  EXPECT_TRUE(exists_nofollow(root() / "refused" / "tavik-4.json"));
}

}  // namespace
}  // namespace tavik::sync::test
