// The temporaries a killed writer leaves: swept once no running writer can
// own them, and never one a running writer may still rename, nor anything
// a link leads to.

#include "tavik/session_store/leftover_temporaries.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tavik/platform/process.h"
#include "tavik/syncsafe/writer_temporary.h"
#include "tavik/testing/child_test.h"

namespace tavik::session_store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Seconds by which the expected time to look again may differ, for the time that passes between
// writing the files and reading the clock.
constexpr std::int64_t NOW_SLACK = 5;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A file written `age` ago.
fs::path write_aged(const fs::path& path, std::chrono::seconds age) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary object, closed at the end of this statement. Its write is therefore
  // done before the write time is set; a later flush would replace that time.
  std::ofstream(path) << "{\"half\":";
  // A negative age puts the write time in the future, which the cases about a changed clock use.
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  return path;
}

// Builds the writers' form, name.tmp.pid.n, such as "manifest.json.tmp.4120.7".
std::string temporary(std::string_view name, pid_t pid, int n) {
  return std::string(name) + ".tmp." + std::to_string(pid) + "." + std::to_string(n);
}

// A process that has ended, whose id no process holds now.
pid_t ended_pid() {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("true"), nullptr};
  // The child must also be waited for: until then the ended process still holds its id. A failed
  // spawn gives 0, which the callers assert against.
  if (::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0) return 0;
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// The child's side: another running copy of this program, until killed,
// holding open the file its parent names, if any.
TEST(LeftoverTemporariesChild, WaitsToBeKilled) {
  // In an ordinary run of the suite the variable is not set and the test skips, so it does not
  // hold up the run.
  if (std::getenv("TAVIK_LEFTOVER_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child";
  std::ifstream held;
  if (const char* hold = std::getenv("TAVIK_LEFTOVER_HOLD")) held.open(hold);
  // Limits how long a child can linger if its parent dies before killing it.
  std::this_thread::sleep_for(120s);
}

// A running process of another program, until destroyed.
struct RunningOtherProgram {
  pid_t pid = 0;
  RunningOtherProgram() {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("120"), nullptr};
    // posix_spawnp may leave the id undefined when it fails, so it is set to 0 for the destructor
    // to recognise.
    if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) pid = 0;
  }
  ~RunningOtherProgram() {
    // kill with an id of 0 would signal this process's own group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

class LeftoverTemporaries : public ::testing::Test {
 protected:
  void TearDown() override {
    // Killed and then reaped, so that no child outlives the test or stays behind as a zombie.
    if (m_copy > 0) {
      ::kill(m_copy, SIGKILL);
      ::waitpid(m_copy, nullptr, 0);
    }
    fs::remove_all(m_root);
  }
  // Another process of this program, started now, holding `held` open
  // when given.
  pid_t running_copy(const std::optional<fs::path>& held = std::nullopt) {
    // One child is remembered at a time. Call this once per test: a second call would replace the
    // id that TearDown kills.
    std::vector<std::string> env{"TAVIK_LEFTOVER_CHILD=1"};
    if (held) env.push_back("TAVIK_LEFTOVER_HOLD=" + held->string());
    m_copy = tavik::testing::spawn_child_test("LeftoverTemporariesChild.*", env);
    // Its process name is this program's once it has run its image.
    for (int i = 0; i < 200 && platform::process_name(static_cast<std::uint32_t>(m_copy)) !=
                                   platform::process_name(platform::current_process_id());
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    struct stat info {};
    // Waits up to about 30 seconds until the child really has the file open; a sweep before that
    // would see a file nobody holds. Device and inode identify the file whatever its name, and
    // without `held` the loop ends at once.
    for (int i = 0; held && ::stat(held->c_str(), &info) == 0 && i < 3000 &&
                    !platform::process_holds_file_open(static_cast<std::uint32_t>(m_copy), info.st_dev, info.st_ino);
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return m_copy;
  }
  // The process id in the name keeps runs at the same time out of each other's folder.
  fs::path m_root = fs::temp_directory_path() / ("tavik leftover temporaries " + std::to_string(::getpid()));
  pid_t m_copy = 0;
};

// Who may still write a temporary, case by case. Files last written 1,000
// s ago are quiet: the writers that hold them (this process's, or a running
// copy's that holds the file open) are at work, as they would be after the
// wall clock was set forward between their last write and the sweep.
TEST_F(LeftoverTemporaries, AWriterThatIsGoneLeavesItsTemporariesToTheSweepAndARunningOneKeepsThem) {
  const pid_t gone = ended_pid();
  ASSERT_GT(gone, 0);
  const pid_t self = ::getpid();
  const fs::path folder = m_root / "session";
  // The child's id is unknown until it runs, but it needs a file to open at its start. The file
  // gets a provisional name with another id first.
  const fs::path held_by_copy = folder / temporary("transcript.json", ::getpid() + 1, 8);
  write_aged(held_by_copy, 1000s);
  const pid_t copy = running_copy(held_by_copy);
  ASSERT_GT(copy, 0);
  const fs::path copys_open_file = folder / temporary("transcript.json", copy, 8);
  // Now the name carries the child's real id. A rename keeps the inode, so the child still holds
  // this file open.
  fs::rename(held_by_copy, copys_open_file);
  // Lives to the end of the test, so its id belongs to a running process of another program while
  // the sweep runs.
  const RunningOtherProgram other_program;
  const auto age_of_self = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::milliseconds(platform::process_age_ms(static_cast<std::uint32_t>(self)).value_or(0)));
  // Stays in scope until after the sweep, so its writer is still at work although the file looks
  // 1,000 s old.
  syncsafe::WriterTemporary writing(folder / "meta.json");
  write_aged(writing.path(), 1000s);
  // The same folder through a link, as a profile reached through one is
  // written; the sweep walks it by its own path.
  const fs::path link = m_root / "link to the session";
  fs::create_directory_symlink(folder, link);
  syncsafe::WriterTemporary writing_through_link(link / "speakers.json");
  write_aged(writing_through_link.path(), 1000s);
  syncsafe::WriterTemporary writing_ahead(folder / "summary.json");
  write_aged(writing_ahead.path(), -2000s);

  struct Case {
    const char* what;
    fs::path path;
    bool swept;
  };
  // The files are written while this list is built, so all of them are in place before the sweep
  // starts.
  const std::vector<Case> cases = {
      {"a killed writer's status", write_aged(folder / temporary("finalize.status.json", gone, 9), 1000s), true},
      {"a killed writer's manifest in a chunk folder",
       write_aged(folder / "chunks" / "0001" / temporary("mic_dn.wav", gone, 3), 1000s), true},
      {"a killed writer's, written a minute ago", write_aged(folder / temporary("manifest.json", gone, 4), 60s), false},
      {"this process's, written since it started", write_aged(folder / temporary("meta.json", self, 1), 0s), false},
      {"this process's id, written before it started (a reused id)",
       write_aged(folder / temporary("prompts.json", self, 27), age_of_self + 1000s), true},
      {"a running copy's, written since it started", write_aged(folder / temporary("summary.json", copy, 2), 0s), false},
      {"a running copy's id, written 1,000 s before it started",
       write_aged(folder / temporary("chapters.json", copy, 5), 1000s), true},
      {"this process's, its writer at work, last written 1,000 s ago", writing.path(), false},
      {"this process's, its writer at work through a link to the folder, last written 1,000 s ago",
       folder / writing_through_link.path().filename(), false},
      {"a running copy's, held open by it, last written 1,000 s ago", copys_open_file, false},
      {"this process's, its writer at work, last written 2,000 s ahead (the clock set back since)",
       writing_ahead.path(), false},
      {"a running copy's, written 2,000 s ahead (the clock set back since)",
       write_aged(folder / temporary("notes.md", copy, 11), -2000s), false},
      {"another program's id", write_aged(folder / temporary("speakers.json", other_program.pid, 6), 1000s), true},
      {"a write time further ahead than the quiet time (a broken clock)",
       write_aged(folder / temporary("notes.json", gone, 7), -(LEFTOVER_TEMPORARY_QUIET_SECONDS * 1s + 60s)), true},
      {"the export's earlier name, a killed writer's",
       write_aged(folder / ("meeting.opus." + std::to_string(gone) + ".0.tmp"), 1000s), true},
      {"the export's earlier name, a running copy's since it started",
       write_aged(folder / ("meeting.opus." + std::to_string(copy) + ".1.tmp"), 0s), false},
      {"no temporary", write_aged(folder / "notes.md", 1000s), false},
      {"a name without a writer", write_aged(folder / ".tmp.1.2", 1000s), false},
  };
  const std::int64_t now = now_seconds();
  const LeftoverTemporarySweep sweep = sweep_writer_temporaries(folder, TemporaryWalk::Below, now);
  std::size_t swept = 0;
  for (const Case& c : cases) {
    // Each case is checked in both directions: a temporary kept too long fails just as one removed
    // too early does.
    EXPECT_EQ(!fs::exists(c.path), c.swept) << c.what;
    swept += c.swept ? 1 : 0;
  }
  // With the same count, the sweep did not report a removal beyond those in the table.
  EXPECT_EQ(sweep.removed.size(), swept);
  ASSERT_TRUE(sweep.look_again_at.has_value()) << "the killed writer's recent temporary is looked at again";
  // The file written 60 s ago becomes quiet at its write time plus the quiet time, which is now -
  // 60 + LEFTOVER_TEMPORARY_QUIET_SECONDS.
  EXPECT_NEAR(static_cast<double>(*sweep.look_again_at), static_cast<double>(now - 60 + LEFTOVER_TEMPORARY_QUIET_SECONDS),
              NOW_SLACK);
}

TEST(LeftoverTemporaryNames, AreTheWritersAndTheExportsEarlierOnesWithTheirPid) {
  EXPECT_EQ(leftover_temporary_pid("manifest.json.tmp.4120.7"), 4120u);
  EXPECT_EQ(leftover_temporary_pid("meeting.opus.tmp.4120.0"), 4120u);
  EXPECT_EQ(leftover_temporary_pid("meeting.opus.4120.17.tmp"), 4120u);
  // The counter here is the largest 64-bit unsigned value; it must not keep the id before it from
  // being read.
  EXPECT_EQ(leftover_temporary_pid("meeting.opus.4120.18446744073709551615.tmp"), 4120u);
  // Each of these is near one of the two forms but lacks a part or has one too many. 99999999999
  // is too large for a 32-bit id, and ".tmp.1.2" has no name in front.
  for (const char* other :
       {"meeting.opus", "meeting.opus.tmp", "meeting.opus.4120.tmp", "meeting.opus.x.1.tmp", "meeting.opus.1.2.3.tmp",
        "meeting.opus.-1.2.tmp", "meeting.opus.99999999999.1.tmp", "notes.md.tmp", "mic.wav.seal.tmp", ".tmp.1.2"}) {
    EXPECT_EQ(leftover_temporary_pid(other), std::nullopt) << other;
  }
}

TEST_F(LeftoverTemporaries, TheFolderAloneIsSweptWhenAskedAndNoLinkIsFollowedOrRemoved) {
  const pid_t gone = ended_pid();
  ASSERT_GT(gone, 0);
  const fs::path profile = m_root / "profile";
  const fs::path outside = m_root / "outside";
  const fs::path at_top = write_aged(profile / temporary("prompts.json", gone, 27), 1000s);
  const fs::path below = write_aged(profile / "models" / temporary("catalog.json", gone, 1), 1000s);
  // Named and aged like a temporary that would be swept, so it survives only if the sweep does not
  // go through the links to it.
  const fs::path target = write_aged(outside / temporary("settings.json", gone, 2), 1000s);
  const fs::path linked_file = profile / temporary("nonces.json", gone, 3);
  fs::create_symlink(target, linked_file);
  fs::create_directory_symlink(outside, profile / "linked");
  // A folder is never a temporary, whatever its name.
  const fs::path folder_named_so = profile / temporary("cache.json", gone, 4);
  const fs::path in_it = write_aged(folder_named_so / "entries.json", 1000s);
  // Creating the file inside has just renewed the folder's write time. Set back, the folder looks
  // quiet, and being a folder is what spares it.
  fs::last_write_time(folder_named_so, fs::file_time_type::clock::now() - 1000s);

  (void)sweep_writer_temporaries(profile, TemporaryWalk::FolderOnly, now_seconds());
  // The narrow walk has to come first: the wider one removes the file below as well, and then
  // nothing would show the difference.
  EXPECT_FALSE(fs::exists(at_top));
  EXPECT_TRUE(fs::exists(below)) << "the folders below keep their own";
  (void)sweep_writer_temporaries(profile, TemporaryWalk::Below, now_seconds());
  EXPECT_FALSE(fs::exists(below));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(linked_file))) << "a link is no temporary";
  EXPECT_TRUE(fs::exists(target)) << "nothing a link leads to is touched";
  EXPECT_TRUE(fs::is_directory(folder_named_so) && fs::exists(in_it)) << "a folder named like a temporary went";
}

}  // namespace
}  // namespace tavik::session_store
