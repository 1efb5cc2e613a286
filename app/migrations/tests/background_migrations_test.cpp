// Background migrations: one thread per key, named and owned; hand-overs
// while a key runs dropped or kept for one more run; waiting; a job that
// throws, a thread that cannot start and the exit's stop.

#include "tavik/migrations/background_migrations.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "migration_fixture.h"
#include "tavik/base/thread_name.h"

namespace tavik::migrations {
namespace {

using foundation::AppError;
using Job = BackgroundMigrations::Job;
using JobResult = std::expected<std::uint64_t, AppError>;

// A job that waits until released, then answers `result`.
struct Gate {
  // Each gate serves a single run: a promise can be set only once and its future fetched only
  // once, so a test that needs two held jobs needs two gates.
  std::promise<void> release;
  // Must stay declared after release, because members are initialised in declaration order and
  // this one takes its future from it.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;

  // The job captures the gate by address and ignores its stop token, so only release ends it.
  // Tests declare the gate before the BackgroundMigrations object, so the gate is destroyed after
  // it.
  Job job(JobResult result) {
    return [this, result](std::stop_token) {
      entered.set_value();
      released.wait();
      return result;
    };
  }
};

class Background : public test::MigrationTest {
 protected:
  // Hides the base fixture's ledger(), which returns the recorded ids; that is why the tests spell
  // out test::MigrationTest::ledger() when they want the ids instead of the path.
  std::filesystem::path ledger() const { return ledger_path(profile()); }
  // The assertion ends only this helper, so a test goes on with its own checks even after a failed
  // wait.
  void wait(BackgroundMigrations& background, std::string id) {
    ASSERT_TRUE(background.wait_for(ledger(), {std::move(id)}));
  }
};

TEST_F(Background, AJobRunsOnANamedThreadAndASuccessIsLoggedAndRecorded) {
  // Written on the job's thread and read here without a lock; the read comes after the wait, when
  // the job has ended.
  std::string thread_name;
  BackgroundMigrations background;
  background.spawn(ledger(), "2026-10-transcripts-regroup-by-sentence",
                   [&](std::stop_token) -> JobResult {
                     thread_name = base::current_thread_name();
                     return 3;
                   },
                   false);
  wait(background, "2026-10-transcripts-regroup-by-sentence");
  EXPECT_EQ(thread_name, "tavik-migration");
  EXPECT_EQ(test::MigrationTest::ledger(), std::vector<std::string>{"2026-10-transcripts-regroup-by-sentence"});
  EXPECT_EQ(logged(), std::vector<std::string>{"migration 2026-10-transcripts-regroup-by-sentence: applied (3 session(s))"});
}

TEST_F(Background, AFailureIsLoggedAndNotRecorded) {
  BackgroundMigrations background;
  background.spawn(ledger(), "x", [](std::stop_token) -> JobResult { return std::unexpected(AppError::io("disk")); },
                   false);
  // The wait succeeds although the job failed: it reports that the key no longer runs, not how the
  // run went.
  wait(background, "x");
  EXPECT_TRUE(test::MigrationTest::ledger().empty());
  EXPECT_EQ(logged(), std::vector<std::string>{"migration x: failed (will retry next unlock): io: disk"});
}

TEST_F(Background, AHandOverWhileItsKeyRunsIsDroppedWithoutTheReRunFlag) {
  Gate gate;
  int second_runs = 0;
  BackgroundMigrations background;
  background.spawn(ledger(), "2026-09-phone-chunks-to-wav", gate.job(1), false);
  // From here the job sits inside its body until release, so the next hand-over is sure to meet a
  // running key.
  gate.entered.get_future().wait();
  EXPECT_TRUE(background.running(ledger(), "2026-09-phone-chunks-to-wav"));
  background.spawn(ledger(), "2026-09-phone-chunks-to-wav",
                   [&](std::stop_token) -> JobResult {
                     ++second_runs;
                     return 2;
                   },
                   false);
  gate.release.set_value();
  wait(background, "2026-09-phone-chunks-to-wav");
  // The second job was dropped for good, not postponed: its counter stays 0 and the log shows only
  // the first job's count of 1.
  EXPECT_EQ(second_runs, 0);
  EXPECT_EQ(logged(), std::vector<std::string>{"migration 2026-09-phone-chunks-to-wav: applied (1 session(s))"});
}

TEST_F(Background, HandOversWithTheReRunFlagGiveOneMoreRunWithTheLastJob) {
  Gate gate;
  std::vector<int> runs;
  BackgroundMigrations background;
  background.spawn(ledger(), "2026-11-seal-sessions", gate.job(0), true);
  gate.entered.get_future().wait();
  // Three hand-overs arrive while the first run is held. Each replaces the one kept before it, so
  // jobs 1 and 2 never run and runs ends as {3}.
  for (int n = 1; n <= 3; ++n) {
    background.spawn(ledger(), "2026-11-seal-sessions",
                     [&runs, n](std::stop_token) -> JobResult {
                       // The loop variable is captured by value, so the kept job still knows its
                       // own number after the loop has ended.
                       runs.push_back(n);
                       return static_cast<std::uint64_t>(n);
                     },
                     true);
  }
  gate.release.set_value();
  // The wait covers the kept run too: the key stays taken between the first run and the extra one,
  // and the checks below rely on that.
  wait(background, "2026-11-seal-sessions");
  EXPECT_EQ(runs, std::vector<int>{3});
  // A run that changed 0 sessions still counts as applied and gets its own line.
  EXPECT_EQ(logged(), (std::vector<std::string>{"migration 2026-11-seal-sessions: applied (0 session(s))",
                                                "migration 2026-11-seal-sessions: applied (3 session(s))"}));
}

TEST_F(Background, APendingRunThatFailsLeavesTheFirstRunRecorded) {
  Gate gate;
  BackgroundMigrations background;
  background.spawn(ledger(), "s", gate.job(4), true);
  gate.entered.get_future().wait();
  background.spawn(ledger(), "s", [](std::stop_token) -> JobResult { return std::unexpected(AppError::vault_locked()); },
                   true);
  gate.release.set_value();
  wait(background, "s");
  // The id was recorded when the first run succeeded, and the later failure is logged without
  // taking it out again.
  EXPECT_EQ(test::MigrationTest::ledger(), std::vector<std::string>{"s"});
  EXPECT_EQ(logged(), (std::vector<std::string>{"migration s: applied (4 session(s))",
                                                "migration s: failed (will retry next unlock): vault is locked"}));
}

TEST_F(Background, WaitingReturnsOnceNoneOfTheIdsRuns) {
  Gate gate;
  BackgroundMigrations background;
  // Nothing has been spawned yet, so the wait answers true at once instead of blocking.
  EXPECT_TRUE(background.wait_for(ledger(), {"a", "b"}));
  background.spawn(ledger(), "b", gate.job(1), false);
  gate.entered.get_future().wait();
  // Atomic because the waiter's thread sets it while this thread reads it.
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_TRUE(background.wait_for(ledger(), {"a", "b"}));
    returned = true;
  });
  // Another id, or another profile's key, does not hold a waiter.
  EXPECT_TRUE(background.wait_for(ledger(), {"a"}));
  EXPECT_TRUE(background.wait_for(profile() / "other" / "migrations.json", {"b"}));
  // Holds whether or not the waiter has begun: job b is still behind the gate, so a wait that
  // includes b cannot have returned.
  EXPECT_FALSE(returned.load());
  gate.release.set_value();
  waiter.join();
  EXPECT_TRUE(returned.load());
}

TEST_F(Background, TheSameIdOfTwoProfilesRunsAtOnce) {
  Gate gate;
  const std::filesystem::path other = profile() / "other" / "migrations.json";
  // The second profile's ledger is written into this folder when its job succeeds.
  std::filesystem::create_directories(other.parent_path());
  BackgroundMigrations background;
  background.spawn(ledger(), "s", gate.job(1), false);
  gate.entered.get_future().wait();
  // The key compares paths by their components.
  background.spawn(profile() / "other//migrations.json", "s", [](std::stop_token) -> JobResult { return 2; }, false);
  // Waits under the single-slash spelling for a job spawned with a double slash. If the two were
  // different keys, this could return before the ledger read below has anything to find.
  ASSERT_TRUE(background.wait_for(other, {"s"}));
  EXPECT_TRUE(background.running(ledger(), "s"));
  EXPECT_EQ(load_applied_migrations(other.parent_path()).value(), std::vector<std::string>{"s"});
  // The held job does not react to a stop request, so it has to be released before the background
  // object goes away.
  gate.release.set_value();
}

TEST_F(Background, AJobThatThrowsGivesItsKeyUpAndWakesTheWaiters) {
  BackgroundMigrations background;
  // The exception does not leave the job's thread; its text ends up in a config error that is
  // logged like any other failure.
  background.spawn(ledger(), "t", [](std::stop_token) -> JobResult { throw std::runtime_error("boom"); }, false);
  wait(background, "t");
  EXPECT_EQ(logged(), std::vector<std::string>{"migration t: failed (will retry next unlock): config: the job ended "
                                               "abnormally: boom"});
  // Spawning the same key again proves that the throwing job gave it up: a key still taken would
  // drop this job.
  background.spawn(ledger(), "t", [](std::stop_token) -> JobResult { return 1; }, false);
  wait(background, "t");
  EXPECT_EQ(test::MigrationTest::ledger(), std::vector<std::string>{"t"});
}

TEST_F(Background, AThreadThatCannotStartGivesItsKeyUp) {
  bool refuse = true;
  // Replaces the way threads are started. The flag is captured by reference, so flipping it later
  // lets the same object start real threads.
  BackgroundMigrations background([&refuse](std::move_only_function<void()> body) -> std::thread {
    if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  background.spawn(ledger(), "n", [](std::stop_token) -> JobResult { return 1; }, false);
  // The key is free and the failure logged as soon as spawn returns; no thread exists that could
  // do either later.
  EXPECT_FALSE(background.running(ledger(), "n"));
  EXPECT_TRUE(background.wait_for(ledger(), {"n"}));
  ASSERT_EQ(logged().size(), 1u);
  // Only the start is compared, since the rest is the system's own error text.
  EXPECT_TRUE(logged()[0].starts_with("migration n: failed (will retry next unlock): no thread: ")) << logged()[0];
  refuse = false;
  background.spawn(ledger(), "n", [](std::stop_token) -> JobResult { return 1; }, false);
  wait(background, "n");
  EXPECT_EQ(test::MigrationTest::ledger(), std::vector<std::string>{"n"});
}

TEST_F(Background, TheExitsStopEndsJobsUnrecordedAndStartsNothingMore) {
  std::promise<void> entered;
  int pending_runs = 0;
  BackgroundMigrations background;
  background.spawn(ledger(), "long",
                   [&entered](std::stop_token stop) -> JobResult {
                     entered.set_value();
                     std::mutex mutex;
                     std::condition_variable_any woken;
                     std::unique_lock lock(mutex);
                     // The predicate is never true, so only a stop request ends this wait.
                     woken.wait(lock, stop, [] { return false; });
                     // This particular error gives the "stopped" line in the log; another error
                     // would be logged as a failure.
                     return std::unexpected(stopped_error());
                   },
                   true);
  entered.get_future().wait();
  // Kept for one more run because of the flag, then discarded by the stop, so pending_runs stays
  // 0.
  background.spawn(ledger(), "long",
                   [&](std::stop_token) -> JobResult {
                     ++pending_runs;
                     return 1;
                   },
                   true);
  // A job waiting for another migration gives up as well.
  std::thread waiter([&] { EXPECT_FALSE(background.wait_for(ledger(), {"long"})); });
  // The waiter may reach its wait before or after this call, and it has to get false in both
  // orders.
  background.request_stop();
  waiter.join();
  // Once joined, no job thread is left, so the counter, ledger and log can be read without racing
  // it.
  background.stop_and_join();
  // Refused silently: the key is not taken and the log gains no line.
  background.spawn(ledger(), "after", [&](std::stop_token) -> JobResult { return 1; }, false);
  EXPECT_FALSE(background.running(ledger(), "after"));
  EXPECT_EQ(pending_runs, 0);
  EXPECT_TRUE(test::MigrationTest::ledger().empty());
  EXPECT_EQ(logged(), std::vector<std::string>{"migration long: stopped; it runs again at the next unlock"});
}

}  // namespace
}  // namespace tavik::migrations
