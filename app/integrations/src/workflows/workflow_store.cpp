/*
 * Stores a profile's workflow definitions in one JSON file and checks each definition before
 * saving it. Both ways of saving end in store_locked, which validates, reloads the file, replaces
 * the entry with the same id or adds a new one, and writes everything back. The functions that
 * change the file hold its lock across that whole read and write. upsert_workflow adds one rule:
 * an output folder that the stored workflow does not already have must have been chosen in the
 * folder picker.
 */
#include "tavik/integrations/workflows/workflow_store.h"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <system_error>

#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/session_store/run_ids.h"
#include "tavik/syncsafe/operations.h"
#include "unix_clock.h"

namespace tavik::integrations {

namespace {

namespace fs = std::filesystem;
using commands::PushIntegrationStep;
using commands::RunPromptStep;
using commands::Workflow;
using commands::WorkflowsFile;
using foundation::AppError;

// A step that names no destination or no prompt could never run: every run
// of it would fail, so it is refused when saved, naming the step (counted
// from 1, as the editor numbers them).
WorkflowResult<void> check_steps_complete(const Workflow& workflow) {
  for (std::size_t i = 0; i < workflow.actions.size(); ++i) {
    const auto& step = workflow.actions[i];
    // get_if gives null for a step of another kind, so each test sees only its own kind. The first
    // incomplete step ends the check: with steps 1 and 3 incomplete, the error names step 1.
    if (const auto* push = std::get_if<PushIntegrationStep>(&step); push && base::is_unicode_blank(push->integration_id)) {
      return std::unexpected(AppError::config(fmt::format(STEP_NEEDS_DESTINATION, i + 1)));
    }
    if (const auto* prompt = std::get_if<RunPromptStep>(&step); prompt && base::is_unicode_blank(prompt->prompt_id)) {
      return std::unexpected(AppError::config(fmt::format(STEP_NEEDS_PROMPT, i + 1)));
    }
  }
  return {};
}

WorkflowResult<void> check_definition(const Workflow& workflow) {
  if (base::is_unicode_blank(workflow.name)) return std::unexpected(AppError::config("workflow needs a name"));
  if (workflow.actions.empty()) return std::unexpected(AppError::config("workflow needs at least one action"));
  // Prompt steps go with the Finalized trigger only. Under another trigger, a single prompt step
  // refuses the whole workflow.
  if (workflow.trigger != commands::WorkflowTrigger::Finalized) {
    for (const auto& step : workflow.actions) {
      if (std::holds_alternative<RunPromptStep>(step)) {
        return std::unexpected(AppError::config(std::string(RUN_PROMPT_NEEDS_FINALIZED)));
      }
    }
  }
  return check_steps_complete(workflow);
}

// Stores under the file lock, which the caller holds.
WorkflowResult<Workflow> store_locked(const fs::path& profile, Workflow workflow) {
  // Checked before the load, so a bad definition costs no file access and cannot reach the file.
  TRY(check_definition(workflow));
  WorkflowsFile file = TRY(load_workflows(profile));
  // A filled id means an update, an empty one a new workflow. An unknown id is an error rather
  // than an insert, so saving an editor's copy of a deleted workflow does not bring it back.
  if (!workflow.id.empty()) {
    auto found = std::find_if(file.workflows.begin(), file.workflows.end(),
                              [&](const Workflow& stored) { return stored.id == workflow.id; });
    if (found == file.workflows.end()) return std::unexpected(AppError::config("no such workflow: " + workflow.id));
    // The stored creation time wins over whatever the caller sent, and must be set before the
    // entry is overwritten.
    workflow.created_at_unix_seconds = found->created_at_unix_seconds;
    *found = workflow;
  } else {
    auto id = session_store::make_run_id();
    if (!id) return std::unexpected(AppError::io(id.error().to_string()));
    // Id and time are set before the push_back, so the file and the returned workflow agree.
    workflow.id = std::move(*id);
    workflow.created_at_unix_seconds = unix_now();
    file.workflows.push_back(workflow);
  }
  TRY(save_workflows(profile, file));
  return workflow;
}

}  // namespace

// Not recursive: store_locked, load_workflows and save_workflows leave it alone, since their
// callers here may already hold it.
std::mutex& workflows_file_lock() {
  static std::mutex lock;
  return lock;
}

fs::path workflows_path(const fs::path& profile) { return profile / "workflows.json"; }

WorkflowResult<WorkflowsFile> load_workflows(const fs::path& profile) {
  const fs::path path = workflows_path(profile);
  std::error_code error;
  // A profile without the file simply has no workflows yet; that is not an error.
  if (!fs::is_regular_file(path, error)) return WorkflowsFile{};
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return std::unexpected(AppError::io(bytes.error().to_string()));
  auto file = commands::parse_workflows_file(*bytes);
  if (!file) return std::unexpected(AppError::config("parse workflows.json: " + file.error().to_string()));
  return std::move(*file);
}

WorkflowResult<void> save_workflows(const fs::path& profile, const WorkflowsFile& file) {
  auto text = commands::serialize_workflows_file(file);
  if (!text) return std::unexpected(AppError::io(text.error().to_string()));
  if (auto written = syncsafe::syncsafe_write_atomic(workflows_path(profile), *text); !written) {
    return std::unexpected(AppError::io(written.error().to_string()));
  }
  return {};
}

WorkflowResult<Workflow> store_workflow(const fs::path& profile, Workflow workflow) {
  const std::lock_guard lock(workflows_file_lock());
  return store_locked(profile, std::move(workflow));
}

WorkflowResult<Workflow> upsert_workflow(const fs::path& profile, commands::DialogPicks& picks, Workflow workflow) {
  const std::lock_guard lock(workflows_file_lock());
  const WorkflowsFile file = TRY(load_workflows(profile));
  // Folders this workflow already writes to need no new pick, so renaming it does not send the
  // user back to the picker. For a new workflow the set stays empty, and each output folder must
  // match the pick.
  std::set<std::string> known;
  if (!workflow.id.empty()) {
    for (const Workflow& stored : file.workflows) {
      if (stored.id != workflow.id) continue;
      for (const auto& step : stored.actions) {
        if (const auto* prompt = std::get_if<RunPromptStep>(&step); prompt && prompt->write_to_dir) {
          known.insert(*prompt->write_to_dir);
        }
      }
    }
  }
  // Remembers whether the pick was consulted at all, because only then is it used up below.
  bool compared = false;
  for (const auto& step : workflow.actions) {
    const auto* prompt = std::get_if<RunPromptStep>(&step);
    // Skips steps of other kinds, prompts that write to no folder, and folders already known.
    if (!prompt || !prompt->write_to_dir || known.contains(*prompt->write_to_dir)) continue;
    compared = true;
    if (!commands::verify_picked_folder(picks, commands::PICK_WORKFLOW_OUTPUT, *prompt->write_to_dir)) {
      return std::unexpected(AppError::config("the folder was not chosen in the folder picker"));
    }
  }
  // The lock is still held, so store_locked reloads the same definitions that the folder check was
  // based on.
  Workflow stored = TRY(store_locked(profile, std::move(workflow)));
  // The pick is dropped only after a successful store. If the store fails, the user can save again
  // without choosing the folder a second time.
  if (compared) commands::forget_picked_folder(picks, commands::PICK_WORKFLOW_OUTPUT);
  return stored;
}

WorkflowResult<void> delete_workflow(const fs::path& profile, std::string_view id) {
  const std::lock_guard lock(workflows_file_lock());
  WorkflowsFile file = TRY(load_workflows(profile));
  const auto removed = std::erase_if(file.workflows, [&](const Workflow& stored) { return stored.id == id; });
  // Nothing removed means an unknown id, and the file is not rewritten.
  if (removed == 0) return std::unexpected(AppError::config("no such workflow: " + std::string(id)));
  return save_workflows(profile, file);
}

}  // namespace tavik::integrations
