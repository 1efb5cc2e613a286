#pragma once
// A finished session's stored summary: summarize_session_files gathers what
// the model is to see (transcript, notes, tags with their directives and
// vocabulary, attendees, title, the chosen style prompt), resolves the
// provider and model, hands back the stored summary when nothing that feeds
// it changed, else asks the summarizer, stamps this desktop's sync device
// id, writes summary.json and summary.md and carries chapters.json into the
// summary.
//
// A summary the user edited is never replaced by a pipeline or repair pass;
// only a regeneration replaces it. Summarising never creates the sync
// identity: without one the device stays empty.
//
// Thread contract: blocking file and network I/O; call from worker threads.
// Nothing serialises two calls for one session: every file is replaced
// whole under its path lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/assistants/provider_resolution.h"
#include "tavik/commands/tags_records.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/summarize/meeting_input.h"
#include "tavik/summarize/session_summary.h"

namespace tavik::assistants {

enum class SummaryTrigger : std::uint8_t { Pipeline, Regenerate, Repair };

struct SummarizeRequest {
  std::string session_id;
  std::optional<std::string> model;      // before the configured and default model
  std::optional<std::string> prompt_id;  // none: the default style prompt
  SummaryTrigger trigger = SummaryTrigger::Pipeline;
  std::optional<ProviderKind> provider;  // none: this machine's active provider
};

inline constexpr std::string_view NO_PROVIDER_SUMMARY_TEXT =
    "No AI provider configured. Set one up in Settings → Providers — or copy the transcript and paste it into any "
    "LLM yourself.";

// manifest.json as the AI features read it: schema 0 and 1 refused.
AppResult<recording::SessionManifest> read_manifest_for_ai(const std::filesystem::path& profile,
                                                           std::string_view session_id);

// None when summary.json does not exist. A legacy file is written back as
// the current version; a failed write-back is logged, not reported.
AppResult<std::optional<summarize::SessionSummary>> load_session_summary(const std::filesystem::path& profile,
                                                                        std::string_view session_id);

// summary.json, and summary.md unless the summary is the user's text.
AppResult<void> write_summary_files(const std::filesystem::path& profile, std::string_view session_id,
                                    const summarize::SessionSummary& summary);

AppResult<summarize::SessionSummary> summarize_session_files(const AiEnv& env, const SummarizeRequest& request);

// For each tag id in order, the first tag with that id: its prompt and its
// vocabulary terms (", "-joined); a tag with neither contributes nothing.
std::vector<summarize::MeetingTag> collect_tag_directives(const std::vector<std::string>& tag_ids,
                                                          const std::vector<commands::Tag>& tags);

}  // namespace tavik::assistants
