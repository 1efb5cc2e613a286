#pragma once
// workflows.json: the user's workflows, read and written whole. Every
// read-change-write of the file holds workflows_file_lock(), so two changes
// (a command and the sync's id rewriting, say) never lose one another.
//
// Thread contract: any thread; blocking file work (the file is small).

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "tavik/commands/dialog_picks.h"
#include "tavik/commands/workflow_records.h"
#include "tavik/foundation/app_error.h"

namespace tavik::integrations {

template <class T>
using WorkflowResult = std::expected<T, foundation::AppError>;

inline constexpr std::string_view RUN_PROMPT_NEEDS_FINALIZED =
    "Run-prompt steps need a transcript \xE2\x80\x94 only available on the \"Recording finalized\" trigger";
// The refusals of a step that could never run; {} is the step's number, from 1.
inline constexpr std::string_view STEP_NEEDS_DESTINATION =
    "Step {} has no destination to send to \xE2\x80\x94 choose one, or remove the step.";
inline constexpr std::string_view STEP_NEEDS_PROMPT =
    "Step {} has no prompt to run \xE2\x80\x94 choose one, or remove the step.";

// Held for each whole read-change-write of workflows.json.
std::mutex& workflows_file_lock();

std::filesystem::path workflows_path(const std::filesystem::path& profile);

// A missing file (or one that is not a regular file) is an empty list.
// Errors: Io "..." on a failed read; Config "parse workflows.json: {fault}".
WorkflowResult<commands::WorkflowsFile> load_workflows(const std::filesystem::path& profile);
// Writes the file indented, replacing it in one step. Error: Io.
WorkflowResult<void> save_workflows(const std::filesystem::path& profile, const commands::WorkflowsFile& file);

// Checks the definition, then stores it: an empty id appends a new workflow
// (new id, creation time now); another id replaces that workflow in place,
// keeping its creation time. Errors: Config "workflow needs a name",
// "workflow needs at least one action", the run-prompt text, a step without
// its destination or prompt, "no such workflow: {id}"; those of load and
// save.
WorkflowResult<commands::Workflow> store_workflow(const std::filesystem::path& profile, commands::Workflow workflow);

// The command body: an output folder that is new to this workflow must be
// the user's last "workflow-output" pick, which is forgotten after a
// successful store. Error: Config "the folder was not chosen in the folder
// picker"; those of store_workflow.
WorkflowResult<commands::Workflow> upsert_workflow(const std::filesystem::path& profile, commands::DialogPicks& picks,
                                                   commands::Workflow workflow);

// Removes every workflow with the id. Error: Config "no such workflow:
// {id}" (the file is then not written); those of load and save.
WorkflowResult<void> delete_workflow(const std::filesystem::path& profile, std::string_view id);

}  // namespace tavik::integrations
