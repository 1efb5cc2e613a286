/*
 * Runs the probe, the switch and the move of a profile folder against real temporary folders and
 * compares whole folder trees before and after. The fixture points the home variables into a
 * temporary folder, and the tests read the bootstrap record back from there to learn which profile
 * is in use. A move copies, then verifies, and only then changes that record. The later tests
 * interrupt it with an injected disk error or by killing a child process, and check that the
 * recorded profile is still complete.
 */
#include "tavik/commands/profile_move.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tavik/foundation/bootstrap.h"
#include "tavik/foundation/profile.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::commands {
namespace {

using Path = std::filesystem::path;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, the same as an
// empty file.
std::string slurp(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent folders are made first because a stream does not create them. The temporary stream
// closes at the end of its statement, so the bytes can be read back as soon as this returns.
// Existing content is replaced.
void write_file(const Path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every entry below a folder: files with their bytes, folders and links.
std::map<std::string, std::string> tree(const Path& root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  // The overloads with an error code do not throw. A folder that does not exist gives an empty
  // map, which the refusal tests rely on when their destination was never created.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).string();
    // Links must be tested first, because is_directory follows them and would report
    // sessions/latest as a folder. The target is kept as it is written in the link, so a copy
    // whose link points elsewhere compares as different.
    if (it->is_symlink()) {
      entries[relative] = "link:" + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[relative] = "folder";
    } else {
      entries[relative] = slurp(it->path());
    }
  }
  return entries;
}

class ProfileFolders : public ::testing::Test {
 protected:
  // Keeps the bootstrap record of a test inside m_home, away from that of the user who runs it.
  // TAVIK_PROFILE_DIR is removed so that a value from the calling shell does not reach the tests.
  ProfileFolders() {
    m_env.set("HOME", m_home.path().string());
    m_env.set("XDG_CONFIG_HOME", (m_home / "config").string());
    m_env.set("XDG_DATA_HOME", (m_home / "data").string());
    m_env.unset("TAVIK_PROFILE_DIR");
  }

  // A profile with settings, a vault file, a log, sealed session files and
  // a link, as a real one looks.
  void fill_profile() {
    write_file(m_profile.path() / "settings.json", R"({"schema_version":5})");
    write_file(m_profile.path() / "keys.vault.json", "vault");
    write_file(m_profile.path() / "logs" / "tavik-host-2026-01-01.log", "line 1\n");
    write_file(m_profile.path() / "tavik.lock", "123");
    const Path session = m_profile.sessions() / "2026-01-01_10-00-00";
    std::filesystem::create_directories(session);
    // Each chunk has its own letter and length, 40000 bytes of a, 40001 of b and 40002 of c, so
    // chunks that were swapped or cut short do not compare as equal.
    for (int chunk = 0; chunk < 3; ++chunk) {
      auto written = sealfile::write_session_file(session / ("chunk-" + std::to_string(chunk) + ".bin"),
                                                  std::string(40000 + chunk, static_cast<char>('a' + chunk)));
      // A failed assertion here leaves only this helper; the test that called it goes on.
      ASSERT_TRUE(written.has_value()) << written.error().to_string();
    }
    // The target is relative, so the link also works inside a copy and reads the same in both
    // trees.
    std::filesystem::create_symlink("2026-01-01_10-00-00", m_profile.sessions() / "latest");
  }

  // A record that cannot be read and a record that was never written both give nullopt. The tests
  // take nullopt to mean that no profile was recorded.
  std::optional<Path> bootstrap_folder() {
    auto record = foundation::read_bootstrap();
    if (!record || !*record) return std::nullopt;
    return (*record)->profile_dir;
  }

  tavik::testing::TempDir m_home;
  tavik::testing::ScopedEnv m_env;
  sealfile::testing::SealedProfile m_profile;
};

// The three flags of a probe say, in order, whether the folder is the current profile, whether it
// holds a profile and whether it is empty. A missing folder counts as empty and must still be
// missing afterwards.
TEST_F(ProfileFolders, AProbeTellsCurrentProfileAndEmptinessWithoutCreatingAnything) {
  fill_profile();
  EXPECT_EQ(probe_profile_dir_body(m_profile.path(), (m_home / "missing").string()),
            (ProfileProbe{false, false, true}));
  EXPECT_FALSE(std::filesystem::exists(m_home / "missing"));
  // The extra slashes show that the folders are not compared as plain text.
  EXPECT_EQ(probe_profile_dir_body(m_profile.path(), m_profile.path().string() + "//"),
            (ProfileProbe{true, true, false}));

  const Path odd = m_home / "odd";
  // A folder that bears the name of a vault file does not make this a profile, yet it does make it
  // non-empty, so all three flags are false. The link to a regular file added below does count as
  // settings.
  std::filesystem::create_directories(odd / "keys.vault.json");
  EXPECT_EQ(probe_profile_dir_body(m_profile.path(), odd.string()), (ProfileProbe{false, false, false}));
  write_file(odd / "real-settings", "{}");
  std::filesystem::create_symlink(odd / "real-settings", odd / "settings.json");
  EXPECT_EQ(probe_profile_dir_body(m_profile.path(), odd.string()), (ProfileProbe{false, true, false}));

  write_file(m_home / "plain", "x");
  // A path to a plain file is an error, not a probe with all flags false.
  auto probe = probe_profile_dir_body(m_profile.path(), (m_home / "plain").string());
  ASSERT_FALSE(probe.has_value());
  EXPECT_EQ(probe.error(),
            foundation::AppError::io("read " + (m_home / "plain").string() + ": Not a directory (os error 20)"));
}

// Each call gets past one more check than the call before it, so the error texts show the order:
// recording, pick, same folder.
TEST_F(ProfileFolders, ASwitchChecksInOrderAndWritesOnlyAtTheEnd) {
  DialogPicks picks;
  const Path other = m_home / "other";
  std::filesystem::create_directories(other);
  // Picks are kept by purpose. This one is for a move, so the switch below must still refuse the
  // folder as not chosen.
  picks.record_folder(PICK_PROFILE_MOVE, canonical_or_same(other));
  const auto refused = [](std::string text) { return std::unexpected(foundation::AppError::config(std::move(text))); };

  EXPECT_EQ(switch_profile_body(m_profile.path(), picks, other.string(), true),
            refused("a recording is in progress \xE2\x80\x94 stop it before switching profiles"));
  EXPECT_EQ(switch_profile_body(m_profile.path(), picks, other.string(), false),
            refused("the folder was not chosen in the folder picker"));

  // The current folder is picked for a switch first, so that the pick check passes and the refusal
  // of the same folder can show, even with a slash at the end.
  picks.record_folder(PICK_PROFILE_SWITCH, canonical_or_same(m_profile.path()));
  EXPECT_EQ(switch_profile_body(m_profile.path(), picks, m_profile.path().string() + "/", false),
            refused("that is already the current profile directory"));
  // None of the three refusals may have written the record.
  EXPECT_EQ(bootstrap_folder(), std::nullopt);

  picks.record_folder(PICK_PROFILE_SWITCH, canonical_or_same(other));
  ASSERT_TRUE(switch_profile_body(m_profile.path(), picks, other.string(), false).has_value());
  EXPECT_EQ(bootstrap_folder(), other);
  EXPECT_EQ(picks.folder(PICK_PROFILE_SWITCH), std::nullopt) << "a successful switch forgets its pick";
  EXPECT_EQ(picks.folder(PICK_PROFILE_MOVE), canonical_or_same(other));
}

// The whole move without disturbance. The destination and its parent do not exist beforehand, so
// the move has to create both. Comparing trees covers bytes, folders and the link, and a marker
// left in the copy would show as an additional entry.
TEST_F(ProfileFolders, AMoveCopiesVerifiesPointsTheBootstrapAndLeavesTheSourceAsItWas) {
  fill_profile();
  const auto before = tree(m_profile.path());
  const Path dest = m_home / "new" / "place";
  std::vector<MoveProgress> reports;
  ASSERT_TRUE(move_profile_body(m_profile.path(), dest.string(), [&](const MoveProgress& p) {
                reports.push_back(p);
              }).has_value());
  EXPECT_EQ(tree(dest), before);
  EXPECT_EQ(tree(m_profile.path()), before) << "the old folder is never changed";
  EXPECT_EQ(bootstrap_folder(), dest);
  EXPECT_FALSE(std::filesystem::exists(dest / MOVE_MARKER));
  std::uint64_t files = 0;
  // The files are counted from the disk, so the expected totals follow whatever the profile holds.
  // is_regular_file follows links, so links are excluded separately.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m_profile.path())) {
    files += entry.is_regular_file() && !entry.is_symlink() ? 1 : 0;
  }
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front(), (MoveProgress{"copying", 0, files}));
  EXPECT_EQ(reports.back(), (MoveProgress{"verifying", files, files}));
}

TEST_F(ProfileFolders, TheDaysLogMayGrowWhileItIsCopied) {
  fill_profile();
  const Path log = m_profile.path() / "logs" / "tavik-host-2026-01-01.log";
  const Path settings = m_profile.path() / "settings.json";
  int reports = 0;
  // The application keeps logging during the move: the copy is a beginning
  // of the log and counts as verified. A settings file changed while it was
  // copied is copied again.
  ASSERT_TRUE(move_profile_body(m_profile.path(), (m_home / "dest").string(), [&](const MoveProgress& p) {
                // The stage is tested first, so the counter only advances on "verifying" reports
                // and the change happens once, at the first of them. By then both files have been
                // copied and their sources no longer match.
                if (p.stage == "verifying" && reports++ == 0) {
                  std::ofstream(log, std::ios::app) << "line 2\n";
                  // The old text ends in "5}" where the new one goes on with "5,", so the copy is
                  // not a beginning of the new file and has to be made again. The log, by
                  // contrast, was only appended to.
                  write_file(settings, R"({"schema_version":5,"user_display_name":"Ada"})");
                }
              }).has_value());
  EXPECT_EQ(slurp(m_home / "dest" / "logs" / "tavik-host-2026-01-01.log"), "line 1\n");
  EXPECT_EQ(slurp(m_home / "dest" / "settings.json"), slurp(settings));
}

// The destination is a function because the temporary folders do not exist yet when the cases are
// listed. It may also put files there to provoke the refusal.
struct RefusalCase {
  std::string name;
  std::function<Path(const Path& profile, const Path& home)> destination;
  std::string text;  // with {} for the destination
};

// ProfileFolders already derives from the Test class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class MoveRefusals : public ProfileFolders, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MoveRefusals, HappenBeforeAnythingIsCopied) {
  fill_profile();
  const auto before = tree(m_profile.path());
  const Path dest = GetParam().destination(m_profile.path(), m_home.path());
  // Taken after the destination function ran, so the files it wrote belong to the state that must
  // survive the refusal.
  const auto dest_before = tree(dest);
  std::string text = GetParam().text;
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, dest.string());
  EXPECT_EQ(move_profile_body(m_profile.path(), dest.string()), std::unexpected(foundation::AppError::io(text)));
  // Also catches a refused move into sessions/x that had already created that folder within the
  // profile.
  EXPECT_EQ(tree(m_profile.path()), before);
  EXPECT_EQ(tree(dest), dest_before);
  EXPECT_EQ(bootstrap_folder(), std::nullopt);
}

// The cases cover another spelling of the same folder, a folder within the profile, a single
// hidden file, and a marker that names a different profile. The last one matters because a marker
// allows the contents to be cleared only if it names the profile being moved.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveRefusals,
    ::testing::Values(RefusalCase{"SameFolderSpelledDifferently",
                                  [](const Path& profile, const Path&) { return Path(profile.string() + "/./"); },
                                  "destination is the same as the current profile directory"},
                      RefusalCase{"InsideTheProfile",
                                  [](const Path& profile, const Path&) { return profile / "sessions" / "x"; },
                                  "the destination lies inside the current profile directory"},
                      RefusalCase{"OneHiddenFile",
                                  [](const Path&, const Path& home) {
                                    write_file(home / "full" / ".hidden", "x");
                                    return home / "full";
                                  },
                                  "destination {} is not empty; choose an empty folder"},
                      RefusalCase{"SomeoneElsesMarker",
                                  [](const Path&, const Path& home) {
                                    write_file(home / "marked" / std::string(MOVE_MARKER), "/another/profile");
                                    write_file(home / "marked" / "settings.json", "{}");
                                    return home / "marked";
                                  },
                                  "destination {} is not empty; choose an empty folder"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProfileFolders, ACopyFailureRemovesWhatItMadeAndLeavesTheSourceInUse) {
  fill_profile();
  const auto before = tree(m_profile.path());
  const Path dest = m_home / "dest";
  std::filesystem::create_directories(dest);
  {
    // The first function returns the error number to inject, or 0 to let the operation run. Only
    // the creation of chunk-1.bin fails. The block ends the faults before the retry below, which
    // needs that file to be created.
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const Path& path) {
          return op == syncsafe::FileOp::Create && path.filename() == "chunk-1.bin" ? ENOSPC : 0;
        },
        [](std::uint64_t) {});
    auto moved = move_profile_body(m_profile.path(), dest.string());
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), foundation::AppError::io("copy failed: sessions/2026-01-01_10-00-00/chunk-1.bin: "
                                                      "No space left on device (os error 28)"));
  }
  EXPECT_EQ(tree(dest), (std::map<std::string, std::string>{})) << "the picked folder is empty again";
  EXPECT_EQ(tree(m_profile.path()), before);
  EXPECT_EQ(bootstrap_folder(), std::nullopt);
  // The retry works only if the failed move cleaned up, since a folder with foreign contents is
  // refused.
  ASSERT_TRUE(move_profile_body(m_profile.path(), dest.string()).has_value()) << "a retry into the folder works";
  EXPECT_EQ(tree(dest), before);
}

TEST_F(ProfileFolders, AnUnfinishedCopyOfThisProfileIsClearedByTheNextMove) {
  fill_profile();
  const Path dest = m_home / "dest";
  // The marker holds the canonical path of the source. As it matches the profile being moved, the
  // half-written settings may be cleared, where they would otherwise get the folder refused as not
  // empty.
  write_file(dest / std::string(MOVE_MARKER), canonical_or_same(m_profile.path()).string());
  write_file(dest / "settings.json", "half");
  ASSERT_TRUE(move_profile_body(m_profile.path(), dest.string()).has_value());
  EXPECT_EQ(tree(dest), tree(m_profile.path()));
}

// A move killed at any moment leaves bootstrap.json naming a complete
// profile: the source until the verified copy is in place, then the copy.
TEST_F(ProfileFolders, AMoveKilledAtAnyMomentLeavesTheProfileInUseComplete) {
  fill_profile();
  // Twelve more files of 16384 bytes, 196608 bytes in all, make the move longer and give the kills
  // more distinct moments to land on.
  for (int i = 0; i < 12; ++i) {
    write_file(m_profile.sessions() / "bulk" / ("part-" + std::to_string(i)), std::string(16384, 'a' + i % 26));
  }
  const auto before = tree(m_profile.path());
  const Path dest = m_home / "dest";
  // Kill moments spread over a whole move, as long as one takes on this
  // machine.
  const auto started = std::chrono::steady_clock::now();
  // This trial move leaves the bootstrap record naming the "timing" folder. Each round therefore
  // starts by writing the record anew.
  ASSERT_TRUE(move_profile_body(m_profile.path(), (m_home / "timing").string()).has_value());
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // Kills spread over the move; the last round is left to finish.
  const std::vector<double> kill_at = {0.05, 0.25, 0.45, 0.65, 0.85};
  bool saw_source = false;
  bool saw_copy = false;
  // The loop runs one round more than there are kill times: rounds 0 to 4 are killed and round 5
  // runs to its end.
  for (std::size_t round = 0; round <= kill_at.size(); ++round) {
    ASSERT_TRUE(foundation::write_bootstrap(m_profile.path()).has_value());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves through _exit so that it does not run the destructors of the fixture,
      // which would delete the temporary folders the parent still uses. Its assertions would not
      // reach the parent either, so the error text goes through a file.
      if (auto moved = move_profile_body(m_profile.path(), dest.string()); !moved) {
        std::ofstream(m_home / "child-error.txt") << moved.error().text();
        ::_exit(1);
      }
      ::_exit(0);
    }
    if (round < kill_at.size()) {
      // The wait is a share of the measured time: with a move of 20000 microseconds, the factor
      // 0.25 kills the child after 5000.
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(whole.count() * kill_at[round])));
      ::kill(child, SIGKILL);
    }
    // Waits until the child is gone, so nothing changes the folders while they are compared. A
    // child that was to be killed may also have finished in time; both outcomes are accepted.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (round == kill_at.size()) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << slurp(m_home / "child-error.txt");
    }

    // The next start opens what bootstrap.json names; it must be whole.
    const auto resolved = foundation::resolve_profile_dir();
    ASSERT_TRUE(resolved.dir.has_value());
    auto in_use = tree(*resolved.dir);
    // A crash right after bootstrap.json was written may leave the copy's
    // marker behind as a stray hidden file.
    in_use.erase(std::string(MOVE_MARKER));
    EXPECT_EQ(in_use, before) << "round " << round;
    std::error_code ignored;
    // If the copy is in use, the old folder is replaced by it, so the next round again starts from
    // the original path. If the source is still in use, a partial copy stays in dest on purpose,
    // and the next round has to clear it by its marker.
    if (canonical_or_same(*resolved.dir) == canonical_or_same(dest)) {
      saw_copy = true;
      // Put the profile back in its place for the next round.
      std::filesystem::remove_all(m_profile.path(), ignored);
      std::filesystem::rename(dest, m_profile.path());
    } else {
      saw_source = true;
      EXPECT_EQ(canonical_or_same(*resolved.dir), canonical_or_same(m_profile.path())) << "round " << round;
    }
  }
  EXPECT_TRUE(saw_source);
  EXPECT_TRUE(saw_copy) << "the last round finishes the move";
}

}  // namespace
}  // namespace tavik::commands
