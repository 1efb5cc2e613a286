// The sweep of import folders that never got their manifest: only such a
// folder, quiet for the quiet time and written by no one here, goes; a
// folder written to recently is looked at again when its quiet time ends.

#include "tavik/finalize/abandoned_imports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "app_fixture.h"
#include "file_helpers.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/session_store/leftover_temporaries.h"
#include "tavik/testing/ended_process.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;

// Sets the write time of the folder and everything in it to `at`.
void written_at(const fs::path& folder, std::int64_t at) {
  const auto time = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(std::chrono::seconds(at)));
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_symlink()) fs::last_write_time(entry.path(), time);
  }
  fs::last_write_time(folder, time);
}

// What an import that died in its stream leaves.
fs::path left_import(const fs::path& sessions, const std::string& name) {
  const fs::path folder = sessions / name;
  test::write_text(folder / "key.json", "{}");
  test::write_text(folder / "chunks" / "0001" / "system.wav", std::string(4096, 'x'));
  return folder;
}

TEST(AbandonedImports, OnlyTheFolderOfAnImportThatNeverGotItsManifestGoes) {
  EXPECT_TRUE(is_import_folder_name("tavik-import-1700000000"));
  EXPECT_TRUE(is_import_folder_name("tavik-import-1700000000-12"));
  for (const char* name : {"tavik-import-", "tavik-import-17x", "tavik-import-1-2-3", "tavik-import-1-",
                           "tavik-note-1700000000", "tavik-1700000000", ".tavik-import-1.importing"}) {
    EXPECT_FALSE(is_import_folder_name(name)) << name;
  }

  tavik::testing::TempDir dir;
  const fs::path sessions = dir.path() / "sessions";
  constexpr std::int64_t NOW = 1'800'000'000;
  constexpr std::int64_t OLD = NOW - ABANDONED_IMPORT_QUIET_SECONDS;
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const fs::path&)> change;
    bool removed;
  };
  const Case cases[] = {
      {"an import that died", "tavik-import-1700000001", {}, true},
      {"one that died twice in a second", "tavik-import-1700000001-2", {}, true},
      {"one that got its manifest", "tavik-import-1700000002",
       [](const fs::path& f) { test::write_text(f / "manifest.json", "{}"); }, false},
      {"a folder of another kind", "tavik-1700000003", {}, false},
      {"one holding a link", "tavik-import-1700000004",
       [](const fs::path& f) { fs::create_symlink("/etc", f / "chunks" / "link"); }, false},
  };
  for (const Case& c : cases) {
    const fs::path folder = left_import(sessions, c.name);
    if (c.change) c.change(folder);
    written_at(folder, OLD);
  }
  const AbandonedImportSweep sweep = remove_abandoned_imports(sessions, NOW);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(sessions / c.name), !c.removed) << c.what;
  EXPECT_EQ(sweep.removed.size(), 2u);
  EXPECT_FALSE(sweep.look_again_at.has_value());
}

TEST(AbandonedImports, AFolderWrittenRecentlyOrOpenForWritingHereStays) {
  tavik::testing::TempDir dir;
  const fs::path sessions = dir.path() / "sessions";
  constexpr std::int64_t NOW = 1'800'000'000;
  const fs::path recent = left_import(sessions, "tavik-import-1");
  written_at(recent, NOW - 100);
  written_at(left_import(sessions, "tavik-import-2"), NOW - 300);
  const fs::path open = left_import(sessions, "tavik-import-3");
  written_at(open, NOW - 5000);
  const fs::path ahead = left_import(sessions, "tavik-import-4");
  written_at(ahead, NOW + ABANDONED_IMPORT_QUIET_SECONDS + 1);  // a broken clock
  {
    const sealfile::OpenWriterGuard writing = sealfile::register_open_writer(open / "chunks" / "0001" / "system.wav");
    const AbandonedImportSweep sweep = remove_abandoned_imports(sessions, NOW);
    EXPECT_EQ(sweep.removed, std::vector<fs::path>{ahead});
    EXPECT_EQ(sweep.look_again_at, NOW - 300 + ABANDONED_IMPORT_QUIET_SECONDS);
    EXPECT_TRUE(fs::exists(recent) && fs::exists(open));
  }
  EXPECT_EQ(remove_abandoned_imports(sessions, NOW).removed, std::vector<fs::path>{open});
}

// Only one copy of the program opens a profile: a folder last written
// before this run started belongs to no import that can still write it,
// however recent; one written since then waits for the quiet time.
TEST(AbandonedImports, AFolderLeftBeforeThisRunStartedGoesAtOnce) {
  tavik::testing::TempDir dir;
  const fs::path sessions = dir.path() / "sessions";
  constexpr std::int64_t NOW = 1'800'000'000;
  const auto at = [](std::int64_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  };
  const fs::path before = left_import(sessions, "tavik-import-1");
  written_at(before, NOW - 100);
  const fs::path since = left_import(sessions, "tavik-import-2");
  written_at(since, NOW - 20);
  const fs::path open = left_import(sessions, "tavik-import-3");
  written_at(open, NOW - 100);
  const sealfile::OpenWriterGuard writing = sealfile::register_open_writer(open / "chunks" / "0001" / "system.wav");
  const AbandonedImportSweep sweep = remove_abandoned_imports(sessions, NOW, at(NOW - 50));
  EXPECT_EQ(sweep.removed, std::vector<fs::path>{before});
  EXPECT_TRUE(fs::exists(since)) << "written after this run started: perhaps an import of its own";
  EXPECT_TRUE(fs::exists(open)) << "written by this process now";
  EXPECT_EQ(sweep.look_again_at, NOW - 20 + ABANDONED_IMPORT_QUIET_SECONDS);
  // Without the run's start every folder waits for its quiet time.
  written_at(left_import(sessions, "tavik-import-4"), NOW - 100);
  EXPECT_TRUE(remove_abandoned_imports(sessions, NOW).removed.empty());
}

// The scan at every start (and every change of the held keys) sweeps, and
// asks to look again for a folder left only for its recent writes.
TEST(AbandonedImports, TheOrphanScanSweepsAndLooksAgainForARecentFolder) {
  test::TestProfile profile(true);
  const auto now = static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const fs::path dead = left_import(profile.sessions(), "tavik-import-7");
  written_at(dead, now - ABANDONED_IMPORT_QUIET_SECONDS - 10);
  const fs::path recent = left_import(profile.sessions(), "tavik-import-8");
  written_at(recent, now);
  std::optional<std::int64_t> asked;
  auto app = test::profile_app(profile, std::make_shared<test::RecordedEvents>());
  app->look_again_at = [&asked](std::int64_t at) { asked = at; };
  recover_orphan_sessions(app);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(recent));
  ASSERT_TRUE(asked.has_value());
  EXPECT_NEAR(static_cast<double>(*asked), static_cast<double>(now + ABANDONED_IMPORT_QUIET_SECONDS), 2.0);
}

// A recording start killed between its first manifest's write and the
// rename: the temporary holds the whole manifest, title and all. Its folder
// stays, and once its killed writer's file is quiet it becomes the
// manifest; until then the sweep looks again. A temporary that does not
// read as a manifest (cut short) kept nothing of the user's, and the folder
// goes as before.
TEST(AbandonedImports, AStartKilledBeforeItsManifestsRenameKeepsTheManifestItWrote) {
  tavik::testing::TempDir dir;
  const fs::path sessions = dir.path() / "sessions";
  const auto now = static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const pid_t ended = tavik::testing::ended_process_pid();
  ASSERT_GT(ended, 0);
  const auto killed_start = [&](const std::string& name, std::string manifest_text, std::int64_t at) {
    const fs::path folder = sessions / name;
    test::write_text(folder / "key.json", "{}");
    fs::create_directories(folder / "chunks");
    const fs::path temporary = folder / ("manifest.json.tmp." + std::to_string(ended) + ".0");
    test::write_text(temporary, manifest_text);
    written_at(folder, at);
    return temporary;
  };
  const auto manifest_of = [](const std::string& id) {
    recording::SessionManifest manifest;
    manifest.schema_version = 2;
    manifest.session_id = id;
    manifest.title = "Budget review";
    return *recording::encode_manifest(manifest);
  };
  const fs::path quiet = killed_start("tavik-1700000020", manifest_of("tavik-1700000020"),
                                      now - session_store::LEFTOVER_TEMPORARY_QUIET_SECONDS - 10);
  const fs::path recent = killed_start("tavik-1700000021", manifest_of("tavik-1700000021"), now - 30);
  const std::string whole = manifest_of("tavik-1700000022");
  killed_start("tavik-1700000022", whole.substr(0, whole.size() / 2), now - ABANDONED_IMPORT_QUIET_SECONDS - 10);

  const AbandonedImportSweep sweep = remove_abandoned_imports(sessions, now);
  EXPECT_EQ(sweep.taken_up, std::vector<fs::path>{sessions / "tavik-1700000020"});
  EXPECT_FALSE(fs::exists(quiet));
  const auto taken = recording::parse_session_manifest(test::raw_bytes(sessions / "tavik-1700000020" / "manifest.json"));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->title, std::optional<std::string>("Budget review"));
  EXPECT_TRUE(fs::exists(recent)) << "its writer may still rename it";
  EXPECT_FALSE(fs::exists(sessions / "tavik-1700000021" / "manifest.json"));
  EXPECT_EQ(sweep.look_again_at, now - 30 + session_store::LEFTOVER_TEMPORARY_QUIET_SECONDS);
  EXPECT_EQ(sweep.removed, std::vector<fs::path>{sessions / "tavik-1700000022"});
}

// Manifest temporaries a sync tool or a copy of a folder can bring beside a
// killed start's own: one of another session is never this folder's
// manifest (the folder names the session), and of the folder's own the
// newest written is taken. A folder that holds only another session's goes
// as a start that died before its manifest.
TEST(AbandonedImports, AStartTakesUpOnlyTheNewestManifestWrittenForItself) {
  tavik::testing::TempDir dir;
  const fs::path sessions = dir.path() / "sessions";
  const auto now = static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const pid_t ended = tavik::testing::ended_process_pid();
  ASSERT_GT(ended, 0);
  const auto manifest_of = [](const std::string& id, const std::string& title) {
    recording::SessionManifest manifest;
    manifest.schema_version = 2;
    manifest.session_id = id;
    manifest.title = title;
    return *recording::encode_manifest(manifest);
  };
  const std::int64_t quiet = now - ABANDONED_IMPORT_QUIET_SECONDS - session_store::LEFTOVER_TEMPORARY_QUIET_SECONDS;
  // A killed start's folder, quiet, with its manifest temporaries (text,
  // how long before the rest each was written).
  const auto killed_start = [&](const std::string& name, const std::vector<std::pair<std::string, int>>& temporaries) {
    const fs::path folder = sessions / name;
    test::write_text(folder / "key.json", "{}");
    fs::create_directories(folder / "chunks");
    std::vector<fs::path> paths;
    for (std::size_t n = 0; n < temporaries.size(); ++n) {
      paths.push_back(folder / ("manifest.json.tmp." + std::to_string(ended) + "." + std::to_string(n)));
      test::write_text(paths.back(), temporaries[n].first);
    }
    written_at(folder, quiet);
    for (std::size_t n = 0; n < temporaries.size(); ++n) {
      fs::last_write_time(paths[n], fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
                                        std::chrono::seconds(quiet - temporaries[n].second))));
    }
    return folder;
  };
  const fs::path own = killed_start("tavik-1700000030", {{manifest_of("tavik-1700000030", "Older"), 20},
                                                         {manifest_of("tavik-1700000030", "Newer"), 10},
                                                         {manifest_of("tavik-1700000099", "Planted"), 0}});
  const fs::path planted_only = killed_start("tavik-1700000031", {{manifest_of("tavik-1700000099", "Planted"), 0}});

  const AbandonedImportSweep sweep = remove_abandoned_imports(sessions, now);
  EXPECT_EQ(sweep.taken_up, std::vector<fs::path>{own});
  const auto taken = recording::parse_session_manifest(test::raw_bytes(own / "manifest.json"));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->session_id, "tavik-1700000030");
  EXPECT_EQ(taken->title, std::optional<std::string>("Newer"));
  EXPECT_EQ(sweep.removed, std::vector<fs::path>{planted_only});
  EXPECT_FALSE(fs::exists(planted_only));
}

}  // namespace
}  // namespace tavik::finalize
