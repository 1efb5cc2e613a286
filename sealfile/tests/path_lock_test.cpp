/*
 * Checks path spelling rules, the locks keyed on them, and the registry of files open for
 * appending. Paths that differ only in separators, inner dots or trailing slashes reach the same
 * lock, and a session file path leads to the lock of its whole session folder. Contenders run on
 * other threads, because taking a held lock again on the same thread ends the process. Short
 * sleeps give a waiter the chance to get in wrongly, and joining the threads shows that a release
 * lets it through.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tavik/sealfile/path_identity.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/syncsafe/session_locator.h"

namespace tavik::sealfile {
namespace {

using namespace std::chrono_literals;

TEST(PathIdentityTest, SeparatorsDotsAndTrailingSlashesDoNotMatterButCaseDoes) {
  const auto id = [](const char* p) { return path_identity(p, PathSeparators::SlashAndBackslash); };
  EXPECT_EQ(id("/p/sessions/A"), "/p/sessions/A");
  EXPECT_EQ(id("\\p\\sessions\\A"), id("/p/sessions/A/"));
  EXPECT_EQ(id("/p//sessions/./A"), id("/p/sessions/A"));
  EXPECT_NE(id("/p/sessions/a"), id("/p/sessions/A"));
  // A leading dot is kept although an inner one is dropped, and ".." is never folded, so
  // "rel/../x" and "x" remain different identities.
  EXPECT_EQ(id("./rel/x"), "./rel/x");
  EXPECT_EQ(id("rel/../x"), "rel/../x");
  // With Slash alone a backslash is an ordinary character of the name, so this is one component
  // and not two.
  EXPECT_EQ(path_identity("a\\b", PathSeparators::Slash), "a\\b");
}

// Waits (bounded) until the condition holds.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

TEST(PathLockTest, SecondLockerOfTheSameFolderWaitsForTheFirst) {
  syncsafe::syncsafe_clear_roots_for_tests();
  std::atomic<bool> second_has_it{false};
  // The two paths below name different files at different depths; they contend only because both
  // lie in S1.
  std::optional<PathLockGuard> first = lock_session_file("/p/sessions/S1/chunks/0001/mic.wav");
  ASSERT_TRUE(first.has_value());
  std::thread other([&] {
    auto guard = lock_session_file("/p/sessions/S1/transcript.json");
    second_has_it = true;
  });
  // Another session proceeds at once.
  auto elsewhere = lock_session_file("/p/sessions/S2/transcript.json");
  EXPECT_TRUE(elsewhere.has_value());
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(second_has_it.load());
  // The release has to come before the join: the other thread cannot finish while this guard
  // lives.
  first.reset();
  other.join();
  EXPECT_TRUE(second_has_it.load());
}

TEST(PathLockTest, PathOutsideEverySessionLocksNothing) {
  syncsafe::syncsafe_clear_roots_for_tests();
  EXPECT_FALSE(lock_session_file("/p/settings.json").has_value());
  EXPECT_FALSE(lock_session_file("/p/settings.json").has_value());
}

TEST(PathLockTest, BackslashAndSlashSpellingsShareOneLock) {
  auto guard = lock_path("/p/sessions/X");
  std::atomic<bool> got{false};
  std::thread other([&] {
    auto g = lock_path("\\p\\sessions\\X\\");
    got = true;
  });
  auto other_case = lock_path("/p/sessions/x");  // another lock: does not wait
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got.load());
  { PathLockGuard released = std::move(guard); }
  // The inner block above took over the guard and released it at its closing brace, so this join
  // can return.
  other.join();
  EXPECT_TRUE(got.load());
}

TEST(PathLockTest, OneReleaseLetsExactlyOneOfThreeWaitersIn) {
  std::optional<PathLockGuard> held = lock_path("/p/sessions/W");
  std::atomic<int> inside{0};
  std::atomic<int> done{0};
  // Works as a single token: exchange(false) consumes it, so setting it once lets one holder
  // leave.
  std::atomic<bool> release_next{false};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      auto g = lock_path("/p/sessions/W");
      ++inside;
      while (!release_next.exchange(false)) std::this_thread::sleep_for(1ms);
      --inside;
      ++done;
    });
  }
  std::this_thread::sleep_for(30ms);
  held.reset();
  ASSERT_TRUE(eventually([&] { return inside.load() == 1; }));
  // Leaves time for a second waiter, had the release woken more than one, to show up in the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(inside.load(), 1);
  for (int round = 1; round <= 3; ++round) {
    release_next = true;
    // A leaving thread lowers inside before it raises done, both while still holding the lock.
    // Once done equals round, inside is therefore 0, or 1 if the next waiter has already entered.
    ASSERT_TRUE(eventually([&] { return done.load() == round; }));
    EXPECT_LE(inside.load(), 1);
  }
  for (auto& t : waiters) t.join();
}

TEST(PathLockTest, TwoThreadsNeverHoldOneFolderAtOnce) {
  std::atomic<int> holders{0};
  std::atomic<bool> overlap{false};
  long counter = 0;  // guarded only by the path lock
  auto work = [&](const char* spelling) {
    for (int i = 0; i < 2000; ++i) {
      auto g = lock_path(spelling);
      // fetch_add returns the earlier count, so anything but 0 means the other thread was inside
      // as well.
      if (holders.fetch_add(1) != 0) overlap = true;
      ++counter;
      holders.fetch_sub(1);
    }
  };
  std::thread a(work, "/p/sessions/Stress");
  std::thread b(work, "/p/sessions/Stress/");
  a.join();
  b.join();
  EXPECT_FALSE(overlap.load());
  // Two threads add 2000 each; an update lost to overlapping access would leave the sum below
  // 4000.
  EXPECT_EQ(counter, 4000);
}

TEST(PathLockDeathTest, TakingTheSameLockTwiceOnOneThreadFailsAtOnce) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        auto first = lock_path("/p/sessions/Twice");
        auto second = lock_path("/p/sessions/Twice/");
      },
      "path lock taken twice by one thread.*/p/sessions/Twice");
}

TEST(OpenWriterRegistryTest, CountsRegistrationsPerFile) {
  const char* path = "/p/sessions/S/chunks/0001/mic.wav";
  EXPECT_FALSE(is_open_for_append(path));
  std::optional<OpenWriterGuard> a = register_open_writer(path);
  // The doubled slash names the same file, so its count is now 2 and the file stays open until
  // both guards are gone.
  std::optional<OpenWriterGuard> b = register_open_writer("/p/sessions/S/chunks//0001/mic.wav");
  EXPECT_TRUE(is_open_for_append(path));
  a.reset();
  EXPECT_TRUE(is_open_for_append(path));
  b.reset();
  EXPECT_FALSE(is_open_for_append(path));
}

}  // namespace
}  // namespace tavik::sealfile
