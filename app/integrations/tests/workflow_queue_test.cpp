/*
 * Drives the workflow store, the condition matcher and the run queue by direct calls, with no
 * engine running. Definitions go in through the store, a trigger and a session snapshot turn the
 * matching ones into queued runs, and runs are then taken and dequeued. The calls share no object:
 * each gets the profile path and works on the JSON files there, so a test sets up state by saving
 * or overwriting a file. A workflow has to be stored before a run can be enqueued, and a taken run
 * stays in the queue until it is dequeued or given up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "tavik/commands/history_files.h"
#include "tavik/integrations/workflows/workflow_queue.h"
#include "tavik/integrations/workflows/workflow_store.h"
#include "workflow_fixture.h"

namespace tavik::integrations::test {
namespace {

using commands::Workflow;
using commands::WorkflowTrigger;

commands::ConditionNode node(commands::ConditionVariant variant) { return {std::move(variant)}; }

// The empty id marks the workflow as new; an id that is not in the store is refused. The default
// condition, an All without children, matches any session, so only the trigger and the enabled
// flag decide. Destination "i-1" need not exist, because storing sees the profile path and not the
// vault.
Workflow push_workflow(std::string name, WorkflowTrigger trigger = WorkflowTrigger::Finalized,
                       commands::ConditionNode condition = node(commands::AllCondition{})) {
  return Workflow{.id = "",
                  .name = std::move(name),
                  .enabled = true,
                  .trigger = trigger,
                  .condition = std::move(condition),
                  .actions = {commands::PushIntegrationStep{"i-1"}},
                  .created_at_unix_seconds = 0};
}

class Workflows : public WorkflowFixture {
 protected:
  // Folds success and failure into one string so a table of cases can compare texts. Errors carry
  // a kind prefix such as "config: ", so none can be mistaken for "ok".
  std::string store_text(Workflow workflow) {
    auto stored = store_workflow(profile(), std::move(workflow));
    return stored ? std::string("ok") : foundation::display_app_error(stored.error());
  }
  // Up to 100 records with none skipped, newest first.
  std::vector<commands::WorkflowRunRecord> run_history() {
    return commands::read_workflow_history(profile() / commands::WORKFLOW_HISTORY_FOLDER, 100, 0);
  }
  SessionSnapshot snapshot(std::optional<std::string> title = "Team meeting") {
    return SessionSnapshot{.session_id = "s-1", .title = std::move(title), .tag_ids = {"t1"}, .participant_ids = {"c1"}};
  }
};

TEST_F(Workflows, BadDefinitionsAreRefusedWithTheirTextsAndTheFileStaysAsItWas) {
  ASSERT_EQ(store_text(push_workflow("kept")), "ok");
  // One good workflow is stored first so that the file exists and any stray write by a refused
  // call would show in its bytes.
  const std::string before = read_file(workflows_path(profile()));
  // The push step is fine for an import; the prompt step added next is what the trigger does not
  // allow.
  Workflow prompt_on_import = push_workflow("p", WorkflowTrigger::Imported);
  prompt_on_import.actions.push_back(commands::RunPromptStep{"exec", std::nullopt, std::nullopt});
  Workflow no_actions = push_workflow("n");
  no_actions.actions.clear();
  Workflow unknown = push_workflow("u");
  unknown.id = "not-stored";
  // "Send to" with no destination chosen (none exists yet), as the second step.
  Workflow no_destination = push_workflow("d");
  // push_workflow already supplies one step, so this is the second; the error text counts steps
  // from 1.
  no_destination.actions.push_back(commands::PushIntegrationStep{""});
  Workflow no_prompt = push_workflow("q");
  // Put in front, so the text names step 1. A prompt id of one space counts as none.
  no_prompt.actions.insert(no_prompt.actions.begin(), commands::RunPromptStep{" ", "i-1", std::nullopt});
  // Each case breaks a single rule, so the expected text does not depend on the order in which the
  // rules are checked.
  const std::pair<Workflow, std::string> cases[] = {
      {push_workflow(" \n "), "config: workflow needs a name"},
      {no_actions, "config: workflow needs at least one action"},
      {prompt_on_import, "config: " + std::string(RUN_PROMPT_NEEDS_FINALIZED)},
      {unknown, "config: no such workflow: not-stored"},
      {no_destination, "config: Step 2 has no destination to send to \xE2\x80\x94 choose one, or remove the step."},
      {no_prompt, "config: Step 1 has no prompt to run \xE2\x80\x94 choose one, or remove the step."},
  };
  for (const auto& [workflow, text] : cases) EXPECT_EQ(store_text(workflow), text);
  EXPECT_EQ(read_file(workflows_path(profile())), before);
  // Deleting an unknown id is an error, not a silent success, and must not rewrite the file
  // either.
  EXPECT_EQ(foundation::display_app_error(delete_workflow(profile(), "nope").error()), "config: no such workflow: nope");
  EXPECT_EQ(read_file(workflows_path(profile())), before);
}

TEST_F(Workflows, AFileWithAnUnknownTriggerOrTooDeepAConditionFailsToLoadAndIsKept) {
  const std::string unknown_trigger =
      R"({"workflows":[{"id":"w","name":"n","enabled":true,"trigger":"exploded","condition":{"type":"all","children":[]},)"
      R"("actions":[],"created_at_unix_seconds":0}]})";
  std::string deep = R"({"type":"all","children":[)";
  std::string tail = "]}";
  // With the outer "all" this opens 131 nested conditions, and the tail closes as many, so the
  // text is balanced JSON that is unusual only in its depth.
  for (int i = 0; i < 130; ++i) {
    deep += R"({"type":"any","children":[)";
    tail += "]}";
  }
  const std::string too_deep = R"({"workflows":[{"id":"w","name":"n","enabled":true,"trigger":"finalized","condition":)" +
                               deep + tail + R"(,"actions":[],"created_at_unix_seconds":0}]})";
  for (const std::string& text : {unknown_trigger, too_deep}) {
    write_text(workflows_path(profile()), text);
    auto loaded = load_workflows(profile());
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(foundation::display_app_error(loaded.error()).starts_with("config: parse workflows.json: "));
    // Storing over an unreadable file must fail as well: starting from an empty list would
    // overwrite the workflows the user still has in it.
    EXPECT_FALSE(store_workflow(profile(), push_workflow("x")));
    EXPECT_EQ(read_file(workflows_path(profile())), text);
  }
}

TEST_F(Workflows, ANewOutputFolderMustBeTheLastPickAndThePickIsThenForgotten) {
  const auto folder = profile() / "out";
  std::filesystem::create_directories(folder);
  commands::DialogPicks picks;
  Workflow workflow = push_workflow("w");
  // Replaces the push step. The third member is the output folder, the part that needs a pick.
  workflow.actions = {commands::RunPromptStep{"exec", std::nullopt, folder.string()}};
  auto refused = upsert_workflow(profile(), picks, workflow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the folder was not chosen in the folder picker");
  // canonical() fails on a missing path, which is why the folder is created at the top.
  picks.record_folder(commands::PICK_WORKFLOW_OUTPUT, std::filesystem::canonical(folder));
  auto stored = upsert_workflow(profile(), picks, workflow);
  ASSERT_TRUE(stored);
  // A successful save uses up the pick, so one pick cannot admit a second new folder later.
  EXPECT_FALSE(picks.folder(commands::PICK_WORKFLOW_OUTPUT));
  // Saved again unchanged, the folder it already had needs no pick.
  EXPECT_TRUE(upsert_workflow(profile(), picks, *stored));
}

// Needs no profile: the result depends on the condition tree and the snapshot alone.
TEST(WorkflowConditions, TheTreeMatchesByItsRules) {
  const SessionSnapshot session{.session_id = "s", .title = "Team meeting", .tag_ids = {"t1"}, .participant_ids = {"c1"}};
  const SessionSnapshot untitled{.session_id = "s", .title = std::nullopt, .tag_ids = {}, .participant_ids = {}};
  // The two flags are the results on the titled and the untitled session. An empty "all" holds
  // because nothing fails, an empty "any" does not because nothing matches, and one such child
  // sinks an "all" whose tag does match. Ids compare exactly, titles ignore case. An empty needle
  // is found in any title, but a missing title is not treated as empty text.
  const std::tuple<const char*, commands::ConditionNode, bool, bool> cases[] = {
      {"empty all", node(commands::AllCondition{}), true, true},
      {"empty any", node(commands::AnyCondition{}), false, false},
      {"all of [any of [], tag]", node(commands::AllCondition{{node(commands::AnyCondition{}), node(commands::HasTagCondition{"t1"})}}), false, false},
      {"tag", node(commands::HasTagCondition{"t1"}), true, false},
      {"tag in other case", node(commands::HasTagCondition{"T1"}), false, false},
      {"participant", node(commands::HasParticipantCondition{"c1"}), true, false},
      {"title any case", node(commands::TitleContainsCondition{"MEETING"}), true, false},
      {"empty needle", node(commands::TitleContainsCondition{""}), true, false},
  };
  for (const auto& [name, condition, on_session, on_untitled] : cases) {
    EXPECT_EQ(condition_matches(condition, session), on_session) << name;
    EXPECT_EQ(condition_matches(condition, untitled), on_untitled) << name;
  }
}

TEST_F(Workflows, OnlyEnabledMatchingWorkflowsOfTheTriggerQueueRuns) {
  Workflow disabled = push_workflow("off");
  disabled.enabled = false;
  ASSERT_EQ(store_text(disabled), "ok");
  ASSERT_EQ(store_text(push_workflow("deleted only", WorkflowTrigger::Deleted)), "ok");
  EXPECT_EQ(enqueue_workflow_runs(profile(), WorkflowTrigger::Finalized, snapshot()).value(), 0u);
  // With no match the queue file is not even created.
  EXPECT_FALSE(std::filesystem::exists(workflow_queue_path(profile())));
  ASSERT_EQ(store_text(push_workflow("a")), "ok");
  ASSERT_EQ(store_text(push_workflow("b", WorkflowTrigger::Finalized, node(commands::HasTagCondition{"t1"}))), "ok");
  // The count is of runs added by this call: "off" and "deleted only" are still stored but are
  // passed over.
  EXPECT_EQ(enqueue_workflow_runs(profile(), WorkflowTrigger::Finalized, snapshot()).value(), 2u);
  const auto queue = load_workflow_queue(profile()).value();
  ASSERT_EQ(queue.runs.size(), 2u);
  EXPECT_EQ(queue.runs[0].workflow_name, "a");
  EXPECT_EQ(queue.runs[1].workflow_name, "b");
  EXPECT_NE(queue.runs[0].run_id, queue.runs[1].run_id);
  // Enqueuing leaves the count at 0; taking a run is what raises it.
  EXPECT_EQ(queue.runs[0].attempts, 0u);
}

// A take raises the attempt count in the file and leaves the run queued, so a run cut short is
// found again. Here the count goes 0 to 1, then 1 to 2; the third take finds 2, writes "gave-up"
// to the history, removes the run and returns none.
TEST_F(Workflows, AThirdTakeGivesTheRunUpAndAFinishedRunIsNotRunTwice) {
  ASSERT_EQ(store_text(push_workflow("a")), "ok");
  ASSERT_EQ(enqueue_workflow_runs(profile(), WorkflowTrigger::Finalized, snapshot()).value(), 1u);
  const auto first = take_next_workflow_run(profile());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->attempts, 1u);
  EXPECT_EQ(take_next_workflow_run(profile())->attempts, 2u);
  EXPECT_FALSE(take_next_workflow_run(profile()));
  ASSERT_EQ(run_history().size(), 1u);
  EXPECT_EQ(run_history()[0].status, "gave-up");
  EXPECT_TRUE(load_workflow_queue(profile())->runs.empty());

  ASSERT_EQ(enqueue_workflow_runs(profile(), WorkflowTrigger::Finalized, snapshot()).value(), 1u);
  const auto run = take_next_workflow_run(profile());
  ASSERT_TRUE(run);
  // The second argument holds ids of runs that already finished. A queued run with such an id is
  // removed instead of returned.
  EXPECT_FALSE(take_next_workflow_run(profile(), {run->run_id}));
  EXPECT_TRUE(load_workflow_queue(profile())->runs.empty());
}

TEST_F(Workflows, StartUpRecoveryGivesUpRunsTakenTwice) {
  ASSERT_EQ(store_text(push_workflow("a")), "ok");
  // The same workflow and session four times give four separate runs; duplicates are not merged.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(enqueue_workflow_runs(profile(), WorkflowTrigger::Finalized, snapshot()).value(), 1u);
  auto queue = load_workflow_queue(profile()).value();
  // Attempts become 0, 1, 2 and 3. Recovery keeps the runs below 2, so the first two stay in their
  // order and the last two are given up.
  for (std::uint32_t i = 0; i < 4; ++i) queue.runs[i].attempts = i;
  ASSERT_TRUE(save_workflow_queue(profile(), queue));
  ASSERT_TRUE(recover_startup(profile()));
  const auto kept = load_workflow_queue(profile()).value();
  ASSERT_EQ(kept.runs.size(), 2u);
  EXPECT_EQ(kept.runs[0].run_id, queue.runs[0].run_id);
  EXPECT_EQ(kept.runs[1].run_id, queue.runs[1].run_id);
  const auto history = run_history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].run_id, queue.runs[2].run_id);  // newest first: the second given up comes first
  EXPECT_EQ(history[0].run_id, queue.runs[3].run_id);
  EXPECT_TRUE(history[0].steps.empty());
}

TEST_F(Workflows, AQueueThatDoesNotParseIsSetAsideAndANewOneStarted) {
  ASSERT_EQ(store_text(push_workflow("a")), "ok");
  // Valid JSON, but the run lacks its other fields, so it fails as a queue file.
  write_text(workflow_queue_path(profile()), R"({"runs":[{"run_id":"r"}]})");
  auto state = load_workflow_queue(profile());
  ASSERT_FALSE(state);
  EXPECT_TRUE(foundation::display_app_error(state.error()).starts_with("config: parse workflow_queue.json: "));
  // Loading only reports the error; enqueuing moves the bad file aside and starts a new queue.
  // This differs from workflows.json, where a bad file blocks the save.
  EXPECT_EQ(enqueue_workflow_runs(profile(), WorkflowTrigger::Finalized, snapshot()).value(), 1u);
  EXPECT_EQ(load_workflow_queue(profile())->runs.size(), 1u);
  std::size_t aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(profile())) {
    if (entry.path().filename().string().starts_with("workflow_queue.json.corrupt-")) {
      ++aside;
      // The old bytes must survive unchanged under the new name.
      EXPECT_EQ(read_file(entry.path()), R"({"runs":[{"run_id":"r"}]})");
    }
  }
  EXPECT_EQ(aside, 1u);
  bool warned = false;
  for (const auto& record : m_log.records()) warned = warned || record.message.find("set aside") != std::string::npos;
  EXPECT_TRUE(warned);
}

// Each call reads, changes and rewrites the same file, so without mutual exclusion one caller's
// write would wipe out another's run.
TEST_F(Workflows, TwoThreadsEnqueueingWhileTheEngineDequeuesLoseNone) {
  ASSERT_EQ(store_text(push_workflow("a")), "ok");
  constexpr int PER_THREAD = 25;
  std::atomic<int> enqueued_done{0};
  const auto enqueue = [&] {
    // EXPECT and not ASSERT: an ASSERT would leave the lambda before the counter is raised, and
    // the loop below would never end.
    for (int i = 0; i < PER_THREAD; ++i) EXPECT_TRUE(enqueue_workflow_runs(profile(), WorkflowTrigger::Finalized, snapshot()));
    ++enqueued_done;
  };
  std::set<std::string> taken;
  std::thread first(enqueue);
  std::thread second(enqueue);
  // The counter is read before the queue. Once it is 2 nothing more can be added, so an empty
  // queue is final; in the other order a last run could slip in between the two checks.
  while (enqueued_done < 2 || !load_workflow_queue(profile())->runs.empty()) {
    if (auto run = take_next_workflow_run(profile())) {
      // insert reports false for an id seen before, which would mean a run was handed out twice.
      EXPECT_TRUE(taken.insert(run->run_id).second);
      EXPECT_TRUE(dequeue_workflow_run(profile(), run->run_id));
    }
  }
  first.join();
  second.join();
  EXPECT_EQ(taken.size(), 2u * PER_THREAD);
}

}  // namespace
}  // namespace tavik::integrations::test
