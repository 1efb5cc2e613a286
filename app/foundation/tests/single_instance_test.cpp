/*
 * Tests how one running copy per profile is enforced, using real forked processes because a lock
 * held by the test itself would not show how a second process is treated. single_instance_lock
 * returns true when another copy holds the profile; on false the caller goes on to
 * write_instance_lock, which records its process id. Child plays the other copy and stays alive
 * until told to stop. Further tests cover the decision by recorded id alone, used through
 * recorded_holder_running and lock_holder_alive, and the random token.
 */
#include "tavik/foundation/single_instance.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"

// POSIX leaves this declaration to the program; posix_spawnp needs it to pass the environment on.
extern char** environ;

namespace tavik::foundation {
namespace {

using tavik::testing::read_file;

struct PidCase {
  const char* name;
  std::string text;
  // Unset when the text does not hold a valid id.
  std::optional<std::uint32_t> pid;
};

class ParseLockPidTest : public ::testing::TestWithParam<PidCase> {};

TEST_P(ParseLockPidTest, ReadsTheRecordedId) { EXPECT_EQ(parse_lock_pid(GetParam().text), GetParam().pid); }

// White space around the number is ignored, including the non-ASCII spaces U+00A0 and U+3000, and
// one plus sign is allowed. 4294967295 is the largest 32-bit value; one more yields no id instead
// of wrapping to 0. The UnicodeSpaces literal is split in two because a hex escape takes every hex
// digit that follows, so \xA0 would otherwise swallow the 77.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseLockPidTest,
    ::testing::Values(PidCase{"Plain", "1234", 1234u}, PidCase{"SpacesAndLineEnd", "  1234\r\n", 1234u},
                      PidCase{"UnicodeSpaces",
                              "\xC2\xA0"
                              "77\xE3\x80\x80",
                              77u},
                      PidCase{"LeadingPlus", "+42", 42u}, PidCase{"Largest", "4294967295", 4294967295u},
                      PidCase{"Empty", "", std::nullopt}, PidCase{"OnlySpace", " \n", std::nullopt},
                      PidCase{"LonePlus", "+", std::nullopt}, PidCase{"LoneMinus", "-", std::nullopt},
                      PidCase{"Negative", "-5", std::nullopt}, PidCase{"DoublePlus", "++5", std::nullopt},
                      PidCase{"Letters", "abc", std::nullopt}, PidCase{"DigitsThenLetter", "12a", std::nullopt},
                      PidCase{"InnerSpace", "1 2", std::nullopt}, PidCase{"Overflow", "4294967296", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A child of this test binary that waits until the parent lets it go. When
// `take_lock` is set it first takes the profile's lock, records itself and
// reports the answer of single_instance_lock through the pipe.
class Child {
 public:
  // Returns only once the child has reported, so its lock is already taken, or found held, when
  // the test goes on. A null profile gives a running copy of this program that takes no lock.
  Child(const std::filesystem::path* profile) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork");
    // The child closes its copy of the release pipe's write end; with that copy open, its own wait
    // below would never see the end of the pipe.
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // Reported unchanged when no profile was given.
      char answer = 'n';
      if (profile != nullptr) {
        const bool held = single_instance_lock(*profile);
        // The id is recorded only after the lock was obtained, so a refused child leaves the
        // holder's file alone.
        if (!held) write_instance_lock(*profile);
        answer = held ? 'h' : 'f';
      }
      (void)!::write(ready[1], &answer, 1);
      // No byte is ever sent. The read returns when the parent closes its end, and _exit then
      // leaves without running the test program's exit handlers a second time.
      char byte;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    // Blocks until the child answers; '?' means that it ended without a report.
    if (::read(ready[0], &m_answer, 1) != 1) m_answer = '?';
    ::close(ready[0]);
  }
  ~Child() { stop(); }

  pid_t pid() const { return m_pid; }
  // 'f' the child took the lock, 'h' it found it held.
  char answer() const { return m_answer; }
  // Closing the pipe lets the child go, and waitpid makes sure it is gone, lock included, before
  // the caller continues. Clearing m_pid makes a second call harmless, which the destructor relies
  // on after an explicit stop.
  void stop() {
    if (m_pid <= 0) return;
    ::close(m_release);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_release = -1;
  char m_answer = '?';
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // The test process itself may have taken the lock, and it lives on into the next test. TearDown
  // runs before m_profile is destroyed.
  void TearDown() override { release_instance_lock_for_tests(); }
  testing::TempDir m_profile;
};

TEST_F(SingleInstanceTest, FreeProfileIsTakenAndRecordsThisProcess) {
  EXPECT_FALSE(single_instance_lock(m_profile.path()));
  write_instance_lock(m_profile.path());
  EXPECT_EQ(read_file(m_profile / "tavik.lock"), std::to_string(::getpid()));
}

TEST_F(SingleInstanceTest, RunningHolderRefusesAndItsFileIsLeftAlone) {
  Child holder(&m_profile.path());
  ASSERT_EQ(holder.answer(), 'f');
  EXPECT_TRUE(single_instance_lock(m_profile.path()));
  // Still the holder's id, so the refused attempt did not write to the file.
  EXPECT_EQ(read_file(m_profile / "tavik.lock"), std::to_string(holder.pid()));
}

// The inner block ends the holder but leaves its file with its id. The file alone must not keep
// the profile closed.
TEST_F(SingleInstanceTest, FileLeftByAnExitedHolderIsTakenOver) {
  {
    Child holder(&m_profile.path());
    ASSERT_EQ(holder.answer(), 'f');
  }
  EXPECT_FALSE(single_instance_lock(m_profile.path()));
  write_instance_lock(m_profile.path());
  EXPECT_EQ(read_file(m_profile / "tavik.lock"), std::to_string(::getpid()));
}

TEST_F(SingleInstanceTest, LeftoverIdOfARunningCopyDoesNotBlockWhenItHoldsNoLock) {
  // A running copy of this program (for another profile) whose id happens
  // to stand in this profile's file must not keep this profile closed.
  Child other(nullptr);
  std::ofstream(m_profile / "tavik.lock") << other.pid();
  EXPECT_FALSE(single_instance_lock(m_profile.path()));
}

// Eight processes ask for the same free profile at nearly the same moment, and exactly one may be
// told that it is free.
TEST_F(SingleInstanceTest, CopiesStartedTogetherNeverBothRun) {
  constexpr int COPIES = 8;
  int go[2];
  int hold[2];
  int results[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(hold), 0);
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < COPIES; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      ::close(hold[1]);
      ::close(results[0]);
      // Each child closed its copy of the go pipe's write end, so this read ends for all of them
      // once the parent closes the last one.
      char byte;
      (void)!::read(go[0], &byte, 1);  // every child starts when the pipe closes
      const char answer = single_instance_lock(m_profile.path()) ? 'h' : 'f';
      (void)!::write(results[1], &answer, 1);
      (void)!::read(hold[0], &byte, 1);  // the winner holds until the parent is done
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(hold[0]);
  ::close(results[1]);
  ::close(go[1]);
  // All eight answers are gathered before hold is closed. Letting the winner go earlier would free
  // the lock, and a slow child could then rightly answer 'f' too.
  std::string answers;
  char byte;
  while (answers.size() < COPIES && ::read(results[0], &byte, 1) == 1) answers += byte;
  ::close(results[0]);
  ::close(hold[1]);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(COPIES));
  EXPECT_EQ(std::count(answers.begin(), answers.end(), 'f'), 1) << answers;
}

// A profile that cannot be written, as on a read-only file system: every
// attempt to create a file in it fails. With its lock file there, or
// without, one copy runs and a second is refused.
TEST_F(SingleInstanceTest, AReadOnlyProfileStillAdmitsOneCopy) {
  testing::ScopedEnv env;
  testing::TempDir runtime;
  // Points the fallback location at a folder of the test's own instead of the user's real runtime
  // folder.
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  const std::filesystem::path lock_file = m_profile / "tavik.lock";
  for (const bool file_there : {true, false}) {
    // Created before the faults begin, since creating it later would be refused inside the code
    // under test.
    if (file_there) std::ofstream(lock_file) << "";
    if (!file_there) std::filesystem::remove(lock_file);
    // Only creation directly inside the profile fails with EROFS; the runtime folder stays
    // writable. This must be set up before the fork, so that the child inherits the faults too.
    syncsafe::ScopedFileFaults read_only(
        [&](syncsafe::FileOp op, const std::filesystem::path& path) {
          return op == syncsafe::FileOp::Create && path.parent_path() == m_profile.path() ? EROFS : 0;
        },
        [](std::uint64_t) {});
    Child holder(&m_profile.path());
    ASSERT_EQ(holder.answer(), 'f') << file_there;
    EXPECT_TRUE(single_instance_lock(m_profile.path())) << file_there;
    holder.stop();
    // Once the holder has gone, the test process takes the lock itself, so it has to release it
    // before the next round starts another child.
    EXPECT_FALSE(single_instance_lock(m_profile.path())) << file_there;
    release_instance_lock_for_tests();
    // The lock file was neither created nor removed by any of the attempts.
    EXPECT_EQ(std::filesystem::exists(lock_file), file_there);
  }
  // Without a file to lock, the stand-in in the runtime folder was used.
  const auto stand_in = runtime_lock_path(m_profile.path());
  ASSERT_TRUE(stand_in.has_value());
  EXPECT_EQ(stand_in->parent_path(), runtime.path() / "tavik");
  EXPECT_TRUE(std::filesystem::exists(*stand_in));
  // The same folder spelled with a trailing "." must lead to the same lock, or two spellings would
  // admit two copies.
  EXPECT_EQ(runtime_lock_path(m_profile / "."), stand_in);
}

// A lock file that cannot be used must not stop the program from starting, so the profile counts
// as free and the failed write is only logged.
TEST_F(SingleInstanceTest, LockFileThatIsAFolderCountsAsFreeAndTheWriteWarns) {
  std::filesystem::create_directory(m_profile / "tavik.lock");
  testing::CapturedLog log;
  EXPECT_FALSE(single_instance_lock(m_profile.path()));
  write_instance_lock(m_profile.path());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::LogLevel::Warn);
  EXPECT_EQ(records[0].target, "single_instance");
  EXPECT_TRUE(records[0].message.starts_with("single-instance: lockfile write failed for " +
                                             (m_profile / "tavik.lock").string() + ": "))
      << records[0].message;
}

struct RecordedCase {
  const char* name;
  // Builds the file's content from the ids of a running copy of this
  // program and of this process.
  std::function<std::string(pid_t running_copy, pid_t self)> content;
  // Whether the content counts as naming another running copy.
  bool held;
};

class RecordedHolderTest : public SingleInstanceTest, public ::testing::WithParamInterface<RecordedCase> {};

TEST_P(RecordedHolderTest, DecidesByTheRecordedId) {
  // This copy holds no lock, so the answer can only come from the recorded id.
  Child copy(nullptr);
  std::ofstream(m_profile / "tavik.lock") << GetParam().content(copy.pid(), ::getpid());
  EXPECT_EQ(recorded_holder_running(m_profile.path()), GetParam().held);
}

// The first three cases write the copy's id in forms the parser accepts. ThisProcess is false
// although the process is running, because a copy is not its own rival. In the last four no id can
// be read, so nobody counts as the holder.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedHolderTest,
    ::testing::Values(RecordedCase{"RunningCopy", [](pid_t c, pid_t) { return std::to_string(c); }, true},
                      RecordedCase{"SpacesAndLineEnd", [](pid_t c, pid_t) { return "  " + std::to_string(c) + "\n"; },
                                   true},
                      RecordedCase{"LeadingPlus", [](pid_t c, pid_t) { return "+" + std::to_string(c); }, true},
                      RecordedCase{"ThisProcess", [](pid_t, pid_t self) { return std::to_string(self); }, false},
                      RecordedCase{"Negative", [](pid_t c, pid_t) { return "-" + std::to_string(c); }, false},
                      RecordedCase{"DigitsThenLetter", [](pid_t c, pid_t) { return std::to_string(c) + "x"; }, false},
                      RecordedCase{"Empty", [](pid_t, pid_t) { return std::string(); }, false},
                      RecordedCase{"NotUtf8", [](pid_t, pid_t) { return std::string("\xFF"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SingleInstanceTest, RecordedIdOfAnExitedOrForeignProcessIsFree) {
  EXPECT_FALSE(recorded_holder_running(m_profile.path()));  // no file
  pid_t exited = 0;
  {
    Child gone(nullptr);
    // Saved inside the block, because stop has already waited for the process when the block ends
    // and the id is then free.
    exited = gone.pid();
  }
  std::ofstream(m_profile / "tavik.lock") << exited;
  EXPECT_FALSE(recorded_holder_running(m_profile.path()));
  pid_t sleeper = 0;
  char arg0[] = "sleep";
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  // Spawned rather than made with Child, because a forked copy would be the same program. The 30
  // seconds bound its life if the test ends early.
  ASSERT_EQ(::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
  std::ofstream(m_profile / "tavik.lock") << sleeper;
  EXPECT_FALSE(recorded_holder_running(m_profile.path()));
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
}

// Unlike recorded_holder_running, this function reports the calling process itself as alive;
// leaving out one's own id is done by the other function.
TEST(LockHolderAlive, SameProgramRunningIsAlive) {
  EXPECT_TRUE(lock_holder_alive(static_cast<std::uint32_t>(::getpid())));
  Child child(nullptr);
  EXPECT_TRUE(lock_holder_alive(static_cast<std::uint32_t>(child.pid())));
  // Taken before stop, which sets the child's stored id to -1.
  const auto pid = static_cast<std::uint32_t>(child.pid());
  child.stop();
  EXPECT_FALSE(lock_holder_alive(pid));
}

// A live process is not enough: the system may have given a recorded id to some other program,
// which must not block the profile.
TEST(LockHolderAlive, AnotherProgramIsNotAHolder) {
  pid_t pid = 0;
  char sleep_arg0[] = "sleep";
  char sleep_arg1[] = "30";
  char* argv[] = {sleep_arg0, sleep_arg1, nullptr};
  ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  EXPECT_FALSE(lock_holder_alive(static_cast<std::uint32_t>(pid)));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(RandomToken, IsFortyThreeUrlSafeCharactersAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string token = random_token();
    ASSERT_EQ(token.size(), 43u);
    // The allowed set has "-" and "_" but no "+", "/" or "=", so a token can stand in a URL
    // without escaping.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    seen.insert(token);
  }
  // A set drops duplicates, so any repeated token would leave fewer than 16.
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace tavik::foundation
