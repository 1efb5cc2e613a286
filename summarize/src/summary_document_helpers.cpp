/*
 * Wraps Markdown edited by the user in a session summary record: the text goes only into the
 * markdown field, the structured content stays default-constructed, and the record is marked as
 * edited with no input hash.
 */
#include "tavik/summarize/summary_document_helpers.h"

#include "tavik/summarize/summary_markdown.h"

namespace tavik::summarize {

SessionSummary summary_from_edited_markdown(std::string_view session_id, std::string_view provider,
                                            std::string_view markdown, std::uint64_t generated_at_unix_seconds) {
  SessionSummary summary =
      new_session_summary(std::string(session_id), std::string(provider), "",
                          static_cast<std::int64_t>(generated_at_unix_seconds), "", {}, std::string(markdown));
  // The text is the user's: no model produced it from inputs.
  summary.source_inputs_hash.reset();
  summary.user_edited = true;
  return summary;
}

}  // namespace tavik::summarize
