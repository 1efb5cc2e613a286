/*
 * Backs the summary commands: storing a user's edited markdown, regenerating a summary, and
 * rendering a summary as JSON for display. An edit is refused while a summary job for the same
 * session is listed. It then updates the stored summary, or builds a new one from the markdown,
 * and writes the files. Regeneration delegates to summarize_session_files and adds log lines
 * around it.
 */
#include "tavik/assistants/summary_commands.h"

#include "log_targets.h"
#include "tavik/assistants/session_summaries.h"
#include "tavik/base/log.h"
#include "tavik/foundation/profile.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/summarize/summary_document_helpers.h"

namespace tavik::assistants {

// Success means both writes went through. The job check comes before anything is loaded, so a
// refused edit leaves the stored summary untouched.
AppResult<void> save_summary_edit(const AiEnv& env, const commands::AiJobs& jobs, std::string_view session_id,
                                  std::string_view markdown) {
  for (const commands::AiJobEntry& job : jobs.snapshot()) {
    if (job.kind == commands::AiJobKind::Summary && job.session_id == session_id) {
      return std::unexpected(AppError::config(
          "a new summary of this session is being written; save the edit again once it is done"));
    }
  }
  const std::filesystem::path& profile = env.state->profile_dir();
  auto stored = load_session_summary(profile, session_id);
  if (!stored) return std::unexpected(std::move(stored).error());
  // The outer result reports a load failure, and the inner optional tells whether a summary
  // exists. An existing summary keeps its other fields, while a first edit gets a fresh one
  // stamped with the current time.
  summarize::SessionSummary summary =
      *stored ? std::move(**stored)
              : summarize::summary_from_edited_markdown(session_id, "user", markdown,
                                                        static_cast<std::uint64_t>(session_store::now_unix_seconds()));
  summary.markdown = std::string(markdown);
  summary.user_edited = true;
  if (auto written = write_summary_files(profile, session_id, summary); !written) return written;
  // This write comes after write_summary_files, so summary.md ends up holding the submitted text
  // whatever that call put there.
  const auto path = foundation::session_dir(profile, session_id) / "summary.md";
  if (auto written = sealfile::write_session_file(path, markdown); !written) {
    return std::unexpected(AppError::io(written.error().to_string()));
  }
  return {};
}

// The result, success or error, goes back to the caller unchanged, and the outcome is logged on
// the way.
AppResult<summarize::SessionSummary> regenerate_summary(const AiEnv& env, std::string_view session_id,
                                                        const std::optional<std::string>& prompt_id) {
  TAVIK_LOG_INFO(log_target::SUMMARY, "summary regenerate: starting for {}", session_id);
  auto summary = summarize_session_files(
      env, SummarizeRequest{std::string(session_id), std::nullopt, prompt_id, SummaryTrigger::Regenerate, std::nullopt});
  if (summary) {
    TAVIK_LOG_INFO(log_target::SUMMARY, "summary regenerate: done for {}", session_id);
  } else {
    TAVIK_LOG_WARN(log_target::SUMMARY, "summary regenerate: failed for {}: {}", session_id,
                   foundation::display_app_error(summary.error()));
  }
  return summary;
}

// An absent summary becomes the JSON literal null, so the returned text is a JSON value in that
// case too.
std::string summary_view_json(const std::optional<summarize::SessionSummary>& summary) {
  if (!summary) return "null";
  return summarize::serialize_session_summary_view(*summary);
}

}  // namespace tavik::assistants
