/*
 * Runs workflow steps against a local HTTP receiver and checks the posted bodies, step statuses,
 * events and history, then the history files and analysis files on their own. The lower tests hand
 * a run straight to execute_workflow_run; the engine tests save a queue file, start the engine and
 * let it take the runs itself. Destinations come from the fixture's open vault, and engine events
 * come back through a callback into a list guarded by a mutex. The queue must be saved before the
 * engine starts for its order to be the one tested.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "provider_peer.h"
#include "tavik/commands/history_append.h"
#include "tavik/commands/history_files.h"
#include "tavik/commands/integration_history_store.h"
#include "tavik/integrations/workflows/step_execution.h"
#include "tavik/integrations/workflows/workflow_engine.h"
#include "tavik/integrations/workflows/workflow_store.h"
#include "workflow_fixture.h"

namespace tavik::integrations::test {
namespace {

using ::tavik::testing::PeerReply;
using ::tavik::testing::ProviderPeer;
using commands::QueuedRun;
using commands::WorkflowTrigger;

class WorkflowRuns : public WorkflowFixture {
 protected:
  // The vault belongs to the fixture, so the shared pointer gets a deleter that does nothing; the
  // environment must not outlive the fixture. There is no AI service, so these runs hold push
  // steps only.
  StepEnv env() {
    return StepEnv{.state = m_state,
                   .vault = std::shared_ptr<vault::VaultState>(&m_vault, [](vault::VaultState*) {}),
                   .ai = nullptr,
                   .webhook = m_webhook};
  }
  // Looks like a run that has been taken once. No session folder exists for "s-1": the body of a
  // deleted event is built from the title and tag ids carried here.
  QueuedRun run(std::vector<commands::ActionStep> actions, WorkflowTrigger trigger = WorkflowTrigger::Deleted) {
    return QueuedRun{.run_id = "r-1",
                     .workflow_id = "w-1",
                     .workflow_name = "Send it",
                     .session_id = "s-1",
                     .session_title = std::nullopt,
                     .tag_ids = {"t1"},
                     .trigger = trigger,
                     .actions = std::move(actions),
                     .attempts = 1,
                     .created_at_unix_seconds = 0};
  }
  std::vector<commands::WorkflowRunRecord> run_history() {
    return commands::read_workflow_history(profile() / commands::WORKFLOW_HISTORY_FOLDER, 100, 0);
  }
};

TEST_F(WorkflowRuns, ADeletedRunPostsTheEventBodyAlsoToATurnedOffDestinationAndAFailingStepMakesItPartial) {
  ProviderPeer receiver;
  receiver.answer("/hook", PeerReply::json("{}"));
  add_integration("i-1", receiver.origin() + "/hook");
  // Same address and name as "i-1" but switched off, so both get the label "Send to Receiver" and
  // reach the same receiver.
  add_integration("off", receiver.origin() + "/hook", vault::NoAuth{}, false);
  std::vector<std::string> progress;
  // The callback fires as each step starts, with its index from 0. A failed step does not stop the
  // ones after it.
  const auto record = execute_workflow_run(
      env(),
      run({commands::PushIntegrationStep{"off"}, commands::PushIntegrationStep{"gone"},
           commands::PushIntegrationStep{"i-1"}}),
      [&](std::uint64_t index, const std::string& label, std::string_view status) {
        progress.push_back(std::to_string(index) + " " + label + " " + std::string(status));
      });
  // A destination that is not found has no name to show, so its label falls back to the id.
  EXPECT_EQ(progress, (std::vector<std::string>{"0 Send to Receiver running", "1 Send to gone running",
                                                "2 Send to Receiver running"}));
  // Successes and failures together give "partial"; a run in which the only step fails gives
  // "error".
  EXPECT_EQ(record.status, "partial");
  ASSERT_EQ(record.steps.size(), 3u);
  // The switch stops no step that names the destination.
  EXPECT_EQ(record.steps[0].status, "ok");
  EXPECT_EQ(record.steps[1].status, "error: config: no such destination: gone");
  EXPECT_EQ(record.steps[2].status, "ok");
  ASSERT_EQ(receiver.request_count(), 2u);
  // The bodies begin with the time, which may differ between the two posts, so they are compared
  // from the "event" key on.
  EXPECT_EQ(receiver.requests().at(1).body.substr(receiver.requests().at(1).body.find(",\"event\"")),
            receiver.requests().at(0).body.substr(receiver.requests().at(0).body.find(",\"event\"")));
  const std::string body = receiver.requests().at(0).body;
  EXPECT_TRUE(body.starts_with(R"({"at_unix_seconds":)")) << body;
  EXPECT_TRUE(body.ends_with(R"(,"event":"deleted","meeting":{"session_id":"s-1","tag_ids":["t1"],"title":null},"source":"tavik"})"))
      << body;
}

TEST_F(WorkflowRuns, StatusesAreOneLineOfAtMost200CharactersAndLabelsFallBackToTheId) {
  const auto record = execute_workflow_run(env(), run({commands::PushIntegrationStep{std::string(300, 'x')}}), {});
  EXPECT_EQ(record.status, "error");
  EXPECT_EQ(record.steps[0].label, "Send to " + std::string(300, 'x'));
  // The cut applies to the text after "error: ". "config: no such destination: " takes 29
  // characters, so 171 of the 300 x remain. The label above is not cut.
  EXPECT_EQ(record.steps[0].status, "error: " + ("config: no such destination: " + std::string(300, 'x')).substr(0, 200));
  // The line break becomes a space, so a status cannot spill onto a second line.
  EXPECT_EQ(step_error_status(foundation::AppError::io("a\nb")), "error: io: a b");
  // A run without steps is "ok", since nothing failed.
  EXPECT_EQ(execute_workflow_run(env(), run({}), {}).status, "ok");
}

TEST(AnalysisFileName, PartsAreMadeSafeAndAnEmptyTitleLeavesNoGap) {
  // Space and colon are replaced one for one, so ": " gives two dashes.
  EXPECT_EQ(analysis_file_name("2025-03-14", "Q3 Review: budget", "s-1", "exec"), "2025-03-14-Q3-Review--budget-s-1-exec.md");
  EXPECT_EQ(analysis_file_name("2025-03-14", std::nullopt, "s-1", "exec"), "2025-03-14-s-1-exec.md");
  // The accented letters at both ends leave no dash behind, while the colon inside the prompt id
  // becomes one.
  EXPECT_EQ(analysis_file_name("2025-03-14", "\xC3\xA9t\xC3\xA9", "s-1", "builtin:pm"), "2025-03-14-t-s-1-builtin-pm.md");
  // The title part is cut to 60 characters.
  EXPECT_EQ(analysis_file_name("d", std::string(100, 'a'), "s", "p"), "d-" + std::string(60, 'a') + "-s-p.md");
}

// The engine as the application runs it, over a queue file.
class Engine : public WorkflowRuns {
 protected:
  void start() {
    WorkflowEngineServices services;
    services.env = env();
    // Called while the test thread waits, so the list is changed under the mutex and the waiter is
    // then notified.
    services.emit = [this](std::string payload) {
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::move(payload));
      m_changed.notify_all();
    };
    services.idle = std::chrono::milliseconds(50);
    m_engine = WorkflowEngine::start(std::move(services));
  }
  // Waits until `count` events arrived (the engine's own pace, no timing
  // asserted).
  std::vector<std::string> wait_for_events(std::size_t count) {
    // After 20 seconds it returns whatever has arrived, so a missing event shows up as a wrong
    // count and not as a hang. The copy is made under the lock.
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_events.size() >= count; });
    return m_events;
  }
  // The engine's callback uses this object's mutex and list, so the engine has to stop before they
  // are destroyed. The pointer is still null if a test fails before start().
  ~Engine() override {
    if (m_engine) m_engine->stop();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
  std::shared_ptr<WorkflowEngine> m_engine;
};

// "once" has 1 attempt, so the take raises it to 2 and it runs. "twice" already has 2, so the next
// take gives it up without running it.
TEST_F(Engine, AKilledRunTakenOnceRunsAgainAndOneTakenTwiceIsGivenUp) {
  ProviderPeer receiver;
  receiver.answer("/hook", PeerReply::json("{}"));
  add_integration("i-1", receiver.origin() + "/hook");
  QueuedRun once = run({commands::PushIntegrationStep{"i-1"}});
  once.run_id = "once";
  QueuedRun twice = once;
  twice.run_id = "twice";
  twice.attempts = 2;
  // "twice" stands first, so the engine has to give it up and go on to the next run.
  ASSERT_TRUE(save_workflow_queue(profile(), commands::QueueFile{.schema_version = 1, .runs = {twice, once}}));
  start();
  const auto events = wait_for_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            R"({"run_id":"once","workflow_name":"Send it","session_id":"s-1","step_index":0,"step_count":1,"step_label":"Send to Receiver","status":"running"})");
  // The final event has a step index equal to the step count, an empty label and the status of the
  // whole run. The given-up run sends no event, so both events belong to "once".
  EXPECT_EQ(events[1],
            R"({"run_id":"once","workflow_name":"Send it","session_id":"s-1","step_index":1,"step_count":1,"step_label":"","status":"ok"})");
  // The final event comes after the run has left the queue.
  EXPECT_TRUE(load_workflow_queue(profile())->runs.empty());
  const auto history = run_history();
  // Newest first: "twice" was given up before "once" ran, so it comes second.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].run_id, "once");
  EXPECT_EQ(history[0].status, "ok");
  EXPECT_EQ(history[1].run_id, "twice");
  EXPECT_EQ(history[1].status, "gave-up");
  EXPECT_EQ(receiver.request_count(), 1u);
}

TEST_F(Engine, WithTheVaultLockedRunsWaitUntilItOpensAndAWakeStartsThem) {
  ProviderPeer receiver;
  receiver.answer("/hook", PeerReply::json("{}"));
  add_integration("i-1", receiver.origin() + "/hook");
  // Takes the content out and empties the slot, which is what a locked vault looks like to the
  // engine; the content is put back further down.
  auto content = std::move(*m_vault.lock_keys().slot);
  m_vault.lock_keys().slot.reset();
  ASSERT_TRUE(save_workflow_queue(profile(), commands::QueueFile{.schema_version = 1, .runs = {run({commands::PushIntegrationStep{"i-1"}})}}));
  start();
  m_engine->wake();
  m_engine->wake();
  // The run starts with 1 attempt. A take while locked would raise it to 2 and the next would give
  // it up, so the later success shows that waiting costs no attempt.
  EXPECT_EQ(load_workflow_queue(profile())->runs.size(), 1u);
  m_vault.lock_keys().slot = std::move(content);
  // The free function reaches the running engine without a handle to it.
  wake_workflow_engine();
  ASSERT_EQ(wait_for_events(2).size(), 2u);
  EXPECT_EQ(receiver.request_count(), 1u);
}

TEST(HistoryStore, RotationKeepsFourArchivesAndPagingReadsNewestFirst) {
  ::tavik::testing::TempDir dir;
  const auto folder = dir.path() / "workflow_history";
  const std::string filler(1000, 'x');
  int written = 0;
  // Lines of about 1 KB until the sixth rotation.
  const auto newest = [&] {
    const auto archives = commands::list_history_archives(folder);
    return archives.empty() ? std::string() : archives.front().filename().string();
  };
  while (newest() != "0006.jsonl") {
    // The run id is the record's number, so the paging check can name the records it expects.
    commands::WorkflowRunRecord record{.run_id = std::to_string(written), .at_unix_seconds = 1, .workflow_id = "w",
                                       .workflow_name = filler, .session_id = "s", .session_title = std::nullopt,
                                       .trigger = WorkflowTrigger::Finalized, .status = "ok", .steps = {}};
    auto line = commands::serialize_workflow_run_line(record).value();
    // Takes off the serializer's line end; the append gets the bare line.
    line.pop_back();
    ASSERT_TRUE(commands::append_history_line(folder, line));
    ++written;
  }
  const auto archives = commands::list_history_archives(folder);
  // Six rotations made 0001 to 0006, and the four newest stay.
  ASSERT_EQ(archives.size(), 4u);
  EXPECT_EQ(archives.front().filename(), "0006.jsonl");
  EXPECT_EQ(archives.back().filename(), "0003.jsonl");
  EXPECT_FALSE(std::filesystem::exists(folder / "0002.jsonl"));
  for (const auto& archive : archives) EXPECT_GE(std::filesystem::file_size(archive), commands::HISTORY_ROTATE_BYTES);
  // Three records after skipping one. The newest is written - 1, so the page runs from written - 2
  // to written - 4. The loop ends right after a rotation, so these come out of an archive and not
  // the current file.
  const auto page = commands::read_workflow_history(folder, 3, 1);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0].run_id, std::to_string(written - 2));
  EXPECT_EQ(page[2].run_id, std::to_string(written - 4));
}

TEST(HistoryStore, ATornLastLineIsSkippedAndTheNextLineStandsOnItsOwn) {
  ::tavik::testing::TempDir dir;
  const auto folder = dir.path() / "integration_history";
  std::filesystem::create_directories(folder);
  // A record cut off before its closing brace and line end, as a crash during a write would leave
  // it.
  write_text(folder / "current.jsonl", R"({"at_unix_seconds":1,"session_id":"s")");
  commands::HistoryEntry entry{.at_unix_seconds = 2, .session_id = "s", .meeting_id = "", .meeting_title = std::nullopt,
                               .integration_id = "i", .integration_name = "n", .kind = "webhook",
                               .payloads_sent = {}, .status = "ok"};
  // The append takes the parent folder, while the read below takes the history folder itself.
  ASSERT_TRUE(commands::append_integration_history(dir.path(), entry));
  const auto entries = commands::read_integration_history(folder, 10, 0);
  // Had the new record been joined to the torn line, neither would parse and the count would be 0.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], entry);
}

TEST_F(WorkflowRuns, AnAnalysisIsNeverWrittenThroughALinkAtItsName) {
  const auto folder = profile() / "out";
  std::filesystem::create_directories(folder);
  const auto target = profile() / "victim.txt";
  write_text(target, "keep");
  // A write that followed the link would replace the text of the file it points to, outside the
  // output folder.
  std::filesystem::create_symlink(target, folder / "a.md");
  auto written = write_analysis_file(folder / "a.md", "# analysis");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), foundation::AppErrorKind::Io);
  EXPECT_EQ(read_file(target), "keep");
  // An ordinary name in the same folder works, so the refusal above was due to the link.
  ASSERT_TRUE(write_analysis_file(folder / "b.md", "# analysis"));
  EXPECT_EQ(read_file(folder / "b.md"), "# analysis");
}

TEST_F(WorkflowRuns, AnOutputFolderMustBeAnExistingAbsoluteFolder) {
  std::filesystem::create_directories(profile() / "out");
  write_text(profile() / "file.txt", "x");
  // "out" is refused although the profile has such a folder: a relative path would depend on the
  // working directory. The last case exists and is absolute but is a file.
  const std::pair<std::string, bool> cases[] = {
      {(profile() / "out").string(), true},
      {"out", false},
      {(profile() / "missing").string(), false},
      {(profile() / "file.txt").string(), false},
  };
  for (const auto& [folder, ok] : cases) {
    auto checked = check_output_folder(folder);
    EXPECT_EQ(checked.has_value(), ok) << folder;
    if (!checked) {
      EXPECT_EQ(foundation::display_app_error(checked.error()),
                "config: workflow output folder " + folder + " is not an existing absolute folder");
    }
  }
}

}  // namespace
}  // namespace tavik::integrations::test
