#pragma once
// The bodies of the summary commands: the user's hand-edited Markdown
// stored as the session's summary, and a regeneration with a chosen style
// prompt that always asks the model. The shell registers the job, runs the
// regeneration off the UI thread and sends the events.
//
// Thread contract: save_summary_edit blocks on file I/O (the dispatching
// thread); regenerate_summary blocks for the whole model call (a thread of
// its own).

#include <optional>
#include <string>
#include <string_view>

#include "tavik/assistants/provider_resolution.h"
#include "tavik/commands/ai_jobs.h"
#include "tavik/summarize/session_summary.h"

namespace tavik::assistants {

// Refused (Config, nothing written) while a summary job of the same session
// runs: the regeneration would overwrite the edit a moment later.
AppResult<void> save_summary_edit(const AiEnv& env, const commands::AiJobs& jobs, std::string_view session_id,
                                  std::string_view markdown);

AppResult<summarize::SessionSummary> regenerate_summary(const AiEnv& env, std::string_view session_id,
                                                        const std::optional<std::string>& prompt_id);

// A summary in the JSON form the page reads, or "null".
std::string summary_view_json(const std::optional<summarize::SessionSummary>& summary);

}  // namespace tavik::assistants
