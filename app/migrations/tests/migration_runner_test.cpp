// The runner: the fixed order, the snapshot, recording and logging, empty
// slots, an unreadable or corrupt ledger, the per-machine ids and runs
// that never overlap.

#include "tavik/migrations/migration_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "migration_fixture.h"
#include "tavik/migrations/migration_ids.h"
#include "tavik/platform/host_name.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::migrations {
namespace {

using JobResult = std::expected<std::uint64_t, foundation::AppError>;

// Has capitals and a dot on purpose: the expected ids below, such as
// 2026-08-mic-id-to-key-Host.Name, show that the host goes into an id without lowercasing or
// replacing characters.
constexpr std::string_view HOST = "Host.Name";

// The id a step has in the ledger, always for HOST: a per-machine step gets the host added to its
// name, any other step is recorded under its plain name and so counts for every machine sharing
// the profile.
std::string id_of(const MigrationEntry& entry) {
  return entry.scope == MigrationScope::Machine ? ids::per_machine_id(entry.name, HOST) : std::string(entry.name);
}

class Runner : public test::MigrationTest {
 protected:
  // Every slot filled with a stand-in that notes its id; the inbox relink
  // counts two records.
  MigrationSet recording_set() {
    // The closures stored here keep a pointer to the fixture, so a runner built from this set must
    // not outlive the test. Test locals end before the fixture does.
    MigrationSet set;
    for (const MigrationEntry& entry : migration_order()) {
      // Copies the entry, since the closure runs long after this loop has moved on. It takes the
      // host from the context and not from HOST, so a run for other-laptop notes other-laptop ids.
      const auto id_in = [entry](const MigrationContext& c) {
        return entry.scope == MigrationScope::Machine ? ids::per_machine_id(entry.name, c.host)
                                                      : std::string(entry.name);
      };
      if (entry.kind == MigrationKind::Inline) {
        set.set_inline(entry.name, [this, id_in](const MigrationContext& c) -> StepResult {
          const std::string id = id_in(c);
          note(id);
          // Matched by prefix because the id already carries the host, as in
          // 2026-09-inbox-by-device-Host.Name. A step that sets a record count gets it in its log
          // line; the plain Applied below is logged without one.
          if (id.starts_with(ids::INBOX_BY_DEVICE)) return Applied{.records = 2};
          return Applied{};
        });
      } else {
        // The note is made when the job is asked for, not when it runs. The job itself touches
        // nothing of the fixture and reports a count of 0, so the noted order does not depend on
        // how background work is scheduled.
        set.set_background(entry.name, [this, id_in](const MigrationContext& c) -> BackgroundMigrations::Job {
          note("handed over " + id_in(c));
          return [](std::stop_token) -> JobResult { return 0; };
        });
      }
    }
    return set;
  }
  void note(std::string what) {
    std::lock_guard lock(m_mutex);
    m_ran.push_back(std::move(what));
  }
  std::vector<std::string> ran() {
    std::lock_guard lock(m_mutex);
    return m_ran;
  }
  // Needed before the ledger or the notes are compared, as background ids are recorded while jobs
  // finish. The ASSERT leaves only this helper: a failed wait marks the test failed, but its body
  // goes on.
  void wait_for_background(BackgroundMigrations& background) {
    std::vector<std::string> all;
    for (const MigrationEntry& entry : migration_order()) all.push_back(id_of(entry));
    ASSERT_TRUE(background.wait_for(ledger_path(profile()), all));
  }

  std::mutex m_mutex;
  std::vector<std::string> m_ran;
};

TEST_F(Runner, AFreshProfileRunsEveryStepInOrderAndRecordsEach) {
  MigrationRunner runner(recording_set());
  BackgroundMigrations background;
  runner.run(context(&background, std::string(HOST)));
  wait_for_background(background);

  // Built from the same order the runner follows, so a step added to the order is expected here
  // without an edit. Only the literal counts and positions further down need changing then.
  std::vector<std::string> expected_runs;
  std::vector<std::string> expected_log;
  for (const MigrationEntry& entry : migration_order()) {
    if (entry.kind == MigrationKind::Inline) {
      expected_runs.push_back(id_of(entry));
      expected_log.push_back("migration " + id_of(entry) + ": applied" +
                             (entry.name == ids::INBOX_BY_DEVICE ? " (2 record(s))" : ""));
    } else if (entry.name != ids::SAMPLE_TRUE_TIMELINE) {
      // The sample timeline waits for the phone chunks to be recorded.
      expected_runs.push_back("handed over " + id_of(entry));
    }
  }
  EXPECT_EQ(ran(), expected_runs);
  const std::vector<std::string> log = logged();
  ASSERT_GE(log.size(), expected_log.size());
  // Compares only the front of the log: the inline steps have to come first and in order, while
  // lines from background jobs may follow in a sequence this test leaves open.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(expected_log.size())), expected_log);
  const std::vector<std::string> recorded = ledger();
  // The 17 inline steps plus the background ones except the sample timeline, which has not started
  // yet. Inline ids fill positions 0 to 16, so position 16 below is the last inline step.
  ASSERT_EQ(recorded.size(), 22u);
  EXPECT_EQ(recorded.at(10), "2026-08-mic-id-to-key-Host.Name");
  EXPECT_EQ(recorded.at(16), "2026-09-inbox-records-Host.Name");

  // The next run starts the sample timeline and the sealing pass only.
  m_ran.clear();
  runner.run(context(&background, std::string(HOST)));
  wait_for_background(background);
  EXPECT_EQ(ran(), (std::vector<std::string>{"handed over 2026-10-sample-true-timeline-Host.Name",
                                             "handed over 2026-11-seal-sessions"}));
}

TEST_F(Runner, ALedgerHoldingEveryIdOnlyStartsTheSealingPass) {
  // Marked with the ids for HOST, the same host the run uses. With another host the per-machine
  // steps would still be due.
  for (const MigrationEntry& entry : migration_order()) ASSERT_TRUE(mark_migration_applied(profile(), id_of(entry)));
  MigrationRunner runner(recording_set());
  BackgroundMigrations background;
  runner.run(context(&background, std::string(HOST)));
  wait_for_background(background);
  EXPECT_EQ(ran(), std::vector<std::string>{"handed over 2026-11-seal-sessions"});
  EXPECT_EQ(logged(), std::vector<std::string>{"migration 2026-11-seal-sessions: applied (0 session(s))"});
}

TEST_F(Runner, AnotherHostRunsThePerMachineStepsAgain) {
  MigrationRunner runner(recording_set());
  BackgroundMigrations background;
  runner.run(context(&background, std::string(HOST)));
  wait_for_background(background);
  // Drops what the first host's run noted, so the list below shows the second run alone.
  m_ran.clear();
  runner.run(context(&background, "other-laptop"));
  wait_for_background(background);
  // Steps recorded under a plain name stay done; those with the host in their id are due again.
  // The sample timeline starts at once here, because the first run already recorded the phone
  // chunks it waits for.
  EXPECT_EQ(ran(), (std::vector<std::string>{
                       "2026-08-mic-id-to-key-other-laptop", "2026-10-asr-parakeet-out-other-laptop",
                       "2026-10-diarizer-out-other-laptop", "2026-10-faint-marker-out-other-laptop",
                       "2026-09-inbox-by-device-other-laptop", "2026-09-inbox-records-other-laptop",
                       "handed over 2026-10-sample-true-timeline-other-laptop", "handed over 2026-11-seal-sessions"}));
}

TEST_F(Runner, AFailingStepIsLoggedAtEveryRunAndDoesNotStopTheOthers) {
  MigrationSet set;
  // Fails at both runs. A failure leaves no ledger entry, so the second run tries the step again
  // and logs the same line, while the step after it is recorded the first time and then stays
  // silent: three lines from two runs of two steps.
  set.set_inline(ids::VAULT_TAGS_OUT, [](const MigrationContext&) -> StepResult {
    return step_result(std::expected<void, foundation::AppError>(std::unexpected(foundation::AppError::vault_locked())));
  });
  set.set_inline(ids::PARAKEET_MODELS_OUT, [](const MigrationContext&) -> StepResult { return Applied{}; });
  MigrationRunner runner(std::move(set));
  runner.run(context());
  runner.run(context());
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "migration 2026-05-vault-v3-tags-out: failed (will retry next unlock): vault is locked",
                          "migration 2026-10-parakeet-models-out: applied",
                          "migration 2026-05-vault-v3-tags-out: failed (will retry next unlock): vault is locked"}));
  EXPECT_EQ(ledger(), std::vector<std::string>{"2026-10-parakeet-models-out"});
}

TEST_F(Runner, EmptySlotsAreSkippedUnrecordedAndUnlogged) {
  MigrationSet set;
  // Each of the three calls is refused: an id that is not in the order, an inline step for a
  // background slot, and an empty job for an inline slot. The set stays empty, so the run below
  // has nothing to do.
  EXPECT_FALSE(set.set_inline("2099-unknown", [](const MigrationContext&) -> StepResult { return Applied{}; }));
  EXPECT_FALSE(set.set_inline(ids::SEAL_SESSIONS, [](const MigrationContext&) -> StepResult { return Applied{}; }));
  EXPECT_FALSE(set.set_background(ids::VAULT_TAGS_OUT, {}));
  MigrationRunner runner(std::move(set));
  BackgroundMigrations background;
  runner.run(context(&background));
  EXPECT_TRUE(logged().empty());
  EXPECT_TRUE(ledger().empty());
}

TEST_F(Runner, ARecordThatCannotBeWrittenIsLoggedAfterTheStepRan) {
  MigrationSet set;
  set.set_inline(ids::DIARIZER_BY_MACHINE_OUT, [](const MigrationContext&) -> StepResult { return Applied{}; });
  // A count of 0 is not the same as no count: this step logs "(0 record(s))", the one above gives
  // no number.
  set.set_inline(ids::INBOX_BY_DEVICE, [](const MigrationContext&) -> StepResult { return Applied{.records = 0}; });
  MigrationRunner runner(std::move(set));
  {
    // Returning an errno makes the operation fail, 0 lets it through. Only the rename onto the
    // ledger fails, so the steps run normally and just their recording is lost.
    syncsafe::ScopedFileFaults faults(
        [this](syncsafe::FileOp op, const std::filesystem::path& path) {
          return op == syncsafe::FileOp::Rename && path == ledger_path(profile()) ? ENOSPC : 0;
        },
        [](std::uint64_t) {});
    runner.run(context());
  }
  const std::vector<std::string> log = logged();
  // Three lines from two steps: the step without a count logs only the failed marker, while the
  // one with a count first logs its result and then the failure. With neither recorded, the ledger
  // stays empty.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].starts_with("migration 2026-10-diarizer-by-machine-out: applied but marker write failed: io: "))
      << log[0];
  EXPECT_EQ(log[1], "migration 2026-09-inbox-by-device-Host.Name: applied (0 record(s))");
  EXPECT_TRUE(log[2].starts_with("migration 2026-09-inbox-by-device-Host.Name: applied but marker write failed: "));
  EXPECT_TRUE(ledger().empty());
}

TEST_F(Runner, AnUnreadableLedgerRunsOnlyTheSealingPass) {
  test::write_text(ledger_path(profile()), R"({"applied":[]})");
  MigrationRunner runner(recording_set());
  BackgroundMigrations background;
  {
    // Opening the ledger fails with an I/O error, though its content is valid. What was applied is
    // then unknown, so no step that depends on the record may run, and the file must keep its
    // exact text.
    syncsafe::ScopedFileFaults faults(
        [this](syncsafe::FileOp op, const std::filesystem::path& path) {
          return op == syncsafe::FileOp::Open && path == ledger_path(profile()) ? EIO : 0;
        },
        [](std::uint64_t) {});
    runner.run(context(&background, std::string(HOST)));
    // Ends the background work while the fault still holds. After the scope the ledger opens
    // again, and a job still running could then write to it and change the text compared below.
    background.stop_and_join();
  }
  EXPECT_EQ(ran(), std::vector<std::string>{"handed over 2026-11-seal-sessions"});
  EXPECT_TRUE(logged().at(0).starts_with("migrations: the ledger cannot be read (io: ")) << logged().at(0);
  EXPECT_EQ(test::read_text(ledger_path(profile())), R"({"applied":[]})");
}

TEST_F(Runner, ACorruptLedgerIsKeptAsideAndEveryStepRuns) {
  // Unlike the I/O error above, this file can be read but not parsed. It is set aside under a new
  // name and the run starts from an empty ledger, so 22 ids are recorded as on a fresh profile.
  test::write_text(ledger_path(profile()), "not json");
  MigrationRunner runner(recording_set());
  BackgroundMigrations background;
  runner.run(context(&background, std::string(HOST)));
  wait_for_background(background);
  EXPECT_EQ(ran().front(), "2026-05-vault-v3-tags-out");
  EXPECT_EQ(ledger().size(), 22u);
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(profile())) {
    if (entry.path().filename().string().starts_with("migrations.json.corrupt-")) {
      kept = test::read_text(entry.path()) == "not json";
    }
  }
  EXPECT_TRUE(kept);
}

TEST_F(Runner, RunsNeverOverlap) {
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  MigrationSet set;
  for (const MigrationEntry& entry : migration_order()) {
    if (entry.kind != MigrationKind::Inline) continue;
    set.set_inline(entry.name, [&](const MigrationContext&) -> StepResult {
      // Counts the steps running at this moment. The loop below raises the maximum without a lock:
      // when another thread changes it first, the failed exchange reloads seen, and the loop ends
      // once seen is at least now.
      const int now = ++active;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      --active;
      // Has to fail: an applied step would be recorded and skipped by later runs. This way each
      // run tries every inline step, so 4 threads with 5 runs each give 20 runs of 17 steps, 340
      // log lines.
      return std::unexpected(std::string("again"));
    });
  }
  MigrationRunner runner(std::move(set));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) runner.run(context());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(logged().size(), 20u * 17u);
}

struct HostCase {
  // What the system reports as host name; nullopt stands for no name at all.
  std::optional<std::string> system;
  std::string id;
};

class PerMachineIds : public ::testing::TestWithParam<HostCase> {};

TEST_P(PerMachineIds, TakeTheRawHostName) {
  // Has to stay alive across the next statement, which asks for the host name.
  platform::ScopedHostNameForTests host(GetParam().system);
  EXPECT_EQ(ids::per_machine_id(ids::MIC_ID_TO_KEY, ids::migration_host_name()), GetParam().id);
}

// Capitals, dots, spaces and umlauts pass through as they are. A missing name and one that is not
// valid UTF-8, which the byte 0xff never is, both end as unknown-machine.
INSTANTIATE_TEST_SUITE_P(
    Hosts, PerMachineIds,
    ::testing::Values(HostCase{"Work-PC.local", "2026-08-mic-id-to-key-Work-PC.local"},
                      HostCase{"büro rechner", "2026-08-mic-id-to-key-büro rechner"},
                      HostCase{std::nullopt, "2026-08-mic-id-to-key-unknown-machine"},
                      HostCase{std::string("bad\xff"), "2026-08-mic-id-to-key-unknown-machine"}));

}  // namespace
}  // namespace tavik::migrations
