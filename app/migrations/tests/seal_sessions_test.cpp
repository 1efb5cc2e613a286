// The sealing pass over a profile: selection, progress, the second pass
// that selects nothing, folders that wait or stop, the vault locked
// between folders, its hooks, and the stop at exit.

#include "tavik/migrations/seal_sessions.h"

#include <gtest/gtest.h>

#include "seal_fixture.h"
#include "tavik/migrations/seal_progress.h"
#include "tavik/sealfile/path_lock.h"

namespace tavik::migrations {
namespace {

using foundation::AppError;
using test::read_text;
using test::write_text;
using vault::SealProgress;

class SealingPass : public test::SealTest {
 protected:
  // Each call builds a new pass, but all of them append to the same m_progress, so a test that
  // checks a second run clears it first.
  SealPass pass(SealPassHooks hooks = {}) {
    return SealPass{.profile = profile(),
                    .sessions = sessions(),
                    .inbox = profile() / "sync.Host.inbox",
                    .hooks = std::move(hooks),
                    .progress = [this](SealProgress p) { m_progress.push_back(p); }};
  }
  void three_plain_sessions() {
    // Each notes.md holds its own session id, so reading the id back raw later proves that the
    // file was not sealed.
    for (const char* id : {"s1", "s2", "s3"}) write_text(make_session(id) / "notes.md", id);
  }
};

TEST_F(SealingPass, SealsEveryFolderWithProgressAndASecondPassSelectsNothing) {
  three_plain_sessions();
  // This file lies in the profile, outside any session. The pass removes it without counting it,
  // so the total stays at 3.
  write_text(profile() / ".calibrate.tmp.wav", "RIFF");
  EXPECT_EQ(migrate_seal_sessions(pass()), 3u);
  // The first pair is announced before any folder is done, so three folders give four pairs.
  EXPECT_EQ(m_progress, (std::vector<SealProgress>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(seal_progress(profile()), (SealProgress{3, 3}));
  EXPECT_EQ(stored_as(sessions() / "s2" / "notes.md"), "stream/0");
  EXPECT_FALSE(std::filesystem::exists(profile() / ".calibrate.tmp.wav"));

  m_progress.clear();
  EXPECT_EQ(migrate_seal_sessions(pass()), 0u);
  // With nothing selected the pass still announces 0 of 0, which also replaces the 3 of 3 left in
  // the table by the first run.
  EXPECT_EQ(m_progress, (std::vector<SealProgress>{{0, 0}}));
  EXPECT_EQ(seal_progress(profile()), (SealProgress{0, 0}));
}

// The key is checked before any work: no progress is announced and the notes stay plain.
TEST_F(SealingPass, NeedsTheContentKey) {
  three_plain_sessions();
  sealfile::clear_content_keys();
  EXPECT_EQ(migrate_seal_sessions(pass()), std::unexpected(AppError::config("the content key is not open")));
  EXPECT_TRUE(m_progress.empty());
  EXPECT_EQ(read_text(sessions() / "s1" / "notes.md"), "s1");
}

TEST_F(SealingPass, TheVaultLockedBetweenFoldersStopsThePassWithTheRestCounted) {
  three_plain_sessions();
  SealPass p = pass();
  p.progress = [this](SealProgress progress) {
    m_progress.push_back(progress);
    // The callback runs between folders, so dropping the keys at 1 of 3 leaves two folders for the
    // pass to report. The table then keeps 1 of 3.
    if (progress.done == 1) sealfile::clear_content_keys();
  };
  EXPECT_EQ(migrate_seal_sessions(p), std::unexpected(AppError::config("the vault locked with 2 session(s) to seal")));
  // The first folder listed is sealed, the other two stay as they were.
  int sealed = 0;
  // The test counts sealed folders instead of naming one, so it does not depend on the order in
  // which the pass takes them.
  for (const char* id : {"s1", "s2", "s3"}) {
    if (stored_as(sessions() / id / "notes.md") == "stream/0") {
      ++sealed;
    } else {
      EXPECT_EQ(read_text(sessions() / id / "notes.md"), id);
    }
  }
  EXPECT_EQ(sealed, 1);
  EXPECT_EQ(seal_progress(profile()), (SealProgress{1, 3}));
}

// Of four folders, "old" and s2 wait, s3 stops and s1 is sealed, which gives the counts 2, 1 and 1
// in the error. A folder that cannot be finished does not keep the pass from the others.
TEST_F(SealingPass, FoldersThatWaitOrStopFailThePassAfterTheOthers) {
  three_plain_sessions();
  write_text(make_session("old", test::ManifestShape{.schema_version = 1}) / "notes.md", "old");
  write_text(sessions() / "s2" / "live_transcript.jsonl", "{}\n");
  // The guard must live until the pass has run; once it is destroyed the file no longer counts as
  // open.
  const sealfile::OpenWriterGuard writer = sealfile::register_open_writer(sessions() / "s2" / "live_transcript.jsonl");
  // A folder whose key file is not one.
  write_text(sessions() / "s3" / "key.json", "not a key file");
  EXPECT_EQ(migrate_seal_sessions(pass()),
            std::unexpected(AppError::config("2 session(s) wait to be sealed, 1 stopped (1 sealed)")));
  // Progress counts folders dealt with, not folders sealed, so it reaches 4 of 4 although three
  // were not completed.
  EXPECT_EQ(m_progress.back(), (SealProgress{4, 4}));
  EXPECT_TRUE(logged_line("seal: " + (sessions() / "old").string() + " waits: its manifest does not read"));
  EXPECT_TRUE(logged_line("seal: " + (sessions() / "s2").string() + " waits: a writer holds a file open"));
  // Waiting holds back the open file, not the whole folder: the notes beside it are sealed
  // already, yet s2 still counts as waiting.
  EXPECT_EQ(stored_as(sessions() / "s2" / "notes.md"), "stream/0");
  bool stopped = false;
  // Just the start of the line is compared, because the rest is the key reader's own wording.
  for (const std::string& line : logged()) stopped = stopped || line.starts_with("seal: " + (sessions() / "s3").string() + " stopped: config: session key: ");
  EXPECT_TRUE(stopped);
}

TEST_F(SealingPass, TheInboxHooksRunAndAFailedStagedSealCountsAsStopped) {
  three_plain_sessions();
  std::vector<std::string> calls;
  SealPassHooks hooks;
  hooks.remove_cut_short_imports = [&](const std::filesystem::path& s, std::uint64_t age) {
    calls.push_back(s.filename().string() + " " + std::to_string(age));
  };
  // The returned 2 is the number of staged files. It goes to the log and is not added to the
  // pass's result, which stays at 3 sessions.
  hooks.seal_staged_inbox_files = [&](const std::filesystem::path& inbox) -> std::expected<std::uint64_t, AppError> {
    calls.push_back(inbox.filename().string());
    return 2;
  };
  EXPECT_EQ(migrate_seal_sessions(pass(hooks)), 3u);
  EXPECT_EQ(calls, (std::vector<std::string>{"sessions 3600", "sync.Host.inbox"}));
  EXPECT_TRUE(logged_line("seal: 2 staged upload(s) sealed"));

  hooks.seal_staged_inbox_files = [](const std::filesystem::path&) -> std::expected<std::uint64_t, AppError> {
    return std::unexpected(AppError::io("1 staged file(s) did not seal (0 sealed)"));
  };
  // The first run sealed all three sessions, so nothing waits and none are sealed now; the single
  // stop counted is the inbox failure.
  EXPECT_EQ(migrate_seal_sessions(pass(hooks)),
            std::unexpected(AppError::config("0 session(s) wait to be sealed, 1 stopped (0 sealed)")));
  EXPECT_TRUE(logged_line("seal: staged uploads: io: 1 staged file(s) did not seal (0 sealed)"));
}

TEST_F(SealingPass, AStopBetweenFoldersEndsThePassUnfinished) {
  three_plain_sessions();
  std::stop_source stop;
  SealPass p = pass();
  p.progress = [&](SealProgress progress) {
    // The stop is requested after the first folder, and the pass notices it before starting the
    // second. It returns the stopped error instead of a count, and two folders stay plain for a
    // later run.
    if (progress.done == 1) stop.request_stop();
  };
  EXPECT_EQ(migrate_seal_sessions(p, stop.get_token()), std::unexpected(stopped_error()));
  int plain = 0;
  for (const char* id : {"s1", "s2", "s3"}) plain += read_text(sessions() / id / "notes.md") == id ? 1 : 0;
  EXPECT_EQ(plain, 2);
}

TEST_F(SealingPass, AnUnlistableSessionsFolderFailsThePass) {
  std::filesystem::remove_all(sessions());
  // The folder has to be removed first, since a file cannot be written over a directory. Listing
  // it then fails, and the pass must report an Io error rather than take it for an empty library.
  write_text(sessions(), "a file where the folder should be");
  auto sealed = migrate_seal_sessions(pass());
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().kind(), foundation::AppErrorKind::Io);
}

}  // namespace
}  // namespace tavik::migrations
