// An audio import killed (SIGKILL, in a child process) before its manifest
// was written: while the track streamed in, and as the manifest was about
// to be written. What is left is a "tavik-import-…" folder with the
// session key and a sealed system.wav but no manifest, which the library
// never lists. The next start's recovery removes it at once: only one copy
// of the program opens a profile, so no import of an earlier run can still
// be writing. The user's audio file is still where it was.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "../../../finalize/tests/recorded_events.h"
#include "library_test_support.h"
#include "tavik/commands/dialog_picks.h"
#include "tavik/finalize/abandoned_imports.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/library/audio_import.h"
#include "tavik/library/session_folders.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/child_test.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::library {
namespace {

namespace fs = std::filesystem;

constexpr const char* IMPORT_CHILD_SOURCE = "TAVIK_IMPORT_KILL_SOURCE";
constexpr const char* IMPORT_CHILD_MOMENT = "TAVIK_IMPORT_KILL_MOMENT";
constexpr const char* WHILE_STREAMING = "streaming";
constexpr const char* AT_THE_MANIFEST = "manifest";

// The child's side: the parent's profile, the import of the parent's file,
// and death at the named moment. While streaming: the files it writes may
// not grow past 200 KB, and the signal that the track's write past that
// raises becomes SIGKILL, so the track is cut there (a third of it). At the
// manifest: as the manifest's temporary file is created.
TEST(ImportKillChild, ImportsUntilItIsKilled) {
  const auto profile = sealfile::testing::join_parent_profile();
  if (!profile) GTEST_SKIP() << "runs only as the child of the import kill test";
  const std::string moment = std::getenv(IMPORT_CHILD_MOMENT);
  const fs::path source = std::getenv(IMPORT_CHILD_SOURCE);
  const auto state = foundation::new_app_state(*profile);
  commands::DialogPicks picks;
  commands::record_picked_audio(picks, source);
  if (moment == WHILE_STREAMING) {
    ::signal(SIGXFSZ, [](int) { ::raise(SIGKILL); });
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    limit.rlim_cur = 200 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  syncsafe::ScopedFileFaults kill_at(
      [&](syncsafe::FileOp op, const fs::path& path) {
        if (moment == AT_THE_MANIFEST && op == syncsafe::FileOp::Create &&
            path.filename().string().starts_with("manifest.json.tmp")) {
          ::raise(SIGKILL);
        }
        return 0;
      },
      [](std::uint64_t) {});
  const auto imported = import_audio_meeting(*state, picks, ImportAudioRequest{.audio_path = source.string()});
  FAIL() << "the import was not killed " << moment << (imported ? "" : ": " + display_app_error(imported.error()));
}

TEST(ImportKill, AnImportKilledBeforeItsManifestIsRemovedByTheRecoveryOfTheNextStart) {
  for (const char* moment : {WHILE_STREAMING, AT_THE_MANIFEST}) {
    SCOPED_TRACE(moment);
    test::LibraryProfile profile;
    // Twenty seconds of a tone, outside the sessions folder, as the user's file.
    const fs::path source = profile.path() / "call.wav";
    std::vector<std::int16_t> tone(20 * 16000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(8000 * ((i / 20) % 2 ? 1 : -1));
    ASSERT_TRUE(transcript::write_wav_file(source, tone, 16000));
    const auto source_size = fs::file_size(source);

    std::vector<std::string> env =
        sealfile::testing::child_profile_env(profile.path(), sealfile::testing::content_key_text(profile.content_key()));
    env.push_back(std::string(IMPORT_CHILD_SOURCE) + "=" + source.string());
    env.push_back(std::string(IMPORT_CHILD_MOMENT) + "=" + moment);
    const auto spawned_at = std::chrono::system_clock::now();
    const pid_t child = tavik::testing::spawn_child_test("ImportKillChild.*", std::move(env));
    ASSERT_TRUE(tavik::testing::ended_by_sigkill(child));

    // What the kill left, and the library does not list.
    auto left = list_session_folders(profile.sessions());
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(profile.sessions())) folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    const fs::path folder = folders[0];
    EXPECT_TRUE(folder.filename().string().starts_with("tavik-import-"));
    EXPECT_TRUE(fs::is_regular_file(folder / "key.json"));
    const fs::path track = folder / "chunks" / "0001" / "system.wav";
    ASSERT_TRUE(fs::is_regular_file(track));
    EXPECT_GT(fs::file_size(track), 100'000u) << "the import had streamed part of the track";
    EXPECT_FALSE(fs::exists(folder / "manifest.json"));

    const auto recovery_of_a_run = [&](std::chrono::system_clock::time_point started) {
      auto app = std::make_shared<finalize::FinalizeApp>();
      app->context.profile_dir = profile.path();
      app->context.session_dir_of = [sessions = profile.sessions()](std::string_view id) { return sessions / id; };
      app->events = std::make_shared<finalize::test::RecordedEvents>();
      app->look_again_at = [](std::int64_t) {};
      app->run_started_at = started;
      return app;
    };
    // A run that started before the folder's last write (an import of its
    // own writes after its start) leaves it for the quiet time.
    finalize::recover_orphan_sessions(recovery_of_a_run(spawned_at));
    EXPECT_TRUE(fs::exists(folder)) << "removed while an import of this run might still write it";
    // The next start: the first scan removes it, before any quiet time.
    finalize::recover_orphan_sessions(recovery_of_a_run(std::chrono::system_clock::now()));
    EXPECT_FALSE(fs::exists(folder)) << "the next start left the folder of an import that died before it";
    EXPECT_EQ(fs::file_size(source), source_size) << "the user's file is untouched";
  }
}

}  // namespace
}  // namespace tavik::library
