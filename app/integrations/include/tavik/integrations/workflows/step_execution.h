#pragma once
// Carrying out the steps of one queued workflow run, in order: a failing
// step becomes its record's "error: ..." status and the next step runs.
// Returns the run's history record; never fails.
//
// Thread contract: blocking (network, language model, files); the engine's
// worker thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavik/commands/workflow_queue_records.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/integrations/webhooks/webhook_client.h"
#include "tavik/vault/vault_state.h"

namespace tavik::assistants {
struct AiEnv;
}

namespace tavik::integrations {

// Called just before each step: (step index from 0, label, "running").
using StepProgress = std::function<void(std::uint64_t step_index, const std::string& label, std::string_view status)>;

struct StepEnv {
  std::shared_ptr<foundation::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  // The AI environment of run_prompt steps (its provider transport).
  std::shared_ptr<const assistants::AiEnv> ai;
  WebhookOptions webhook;
};

// "error: " + the error's display text on one line, cut to 200 characters.
std::string step_error_status(const foundation::AppError& error);

// The file name an analysis is written under:
// "{date}-{title}-{session}-{prompt}.md" with the title part left out when
// it is empty; each part made safe for a file name.
std::string analysis_file_name(std::string_view date, const std::optional<std::string>& title,
                               std::string_view session_id, std::string_view prompt_id);

// The folder a run-prompt step writes into: absolute and an existing
// directory (links followed). Error: Config "workflow output folder {folder}
// is not an existing absolute folder".
std::expected<void, foundation::AppError> check_output_folder(std::string_view folder);

// Writes an analysis in place (created or truncated, with the retries of
// the safe file operations), never through a link at the name. Error: Io.
std::expected<void, foundation::AppError> write_analysis_file(const std::filesystem::path& path,
                                                              std::string_view markdown);

commands::WorkflowRunRecord execute_workflow_run(const StepEnv& env, const commands::QueuedRun& run,
                                                 const StepProgress& progress);

}  // namespace tavik::integrations
