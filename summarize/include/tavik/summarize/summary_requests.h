#pragma once
// The request layer under the summary engine: the fixed system prompt of
// every summary request, the two JSON schemas a reply must fit (offered to
// the model under SUMMARY_TOOL_NAME), one request with the tolerant reading
// of its reply, and the ask that wraps a request with at most one re-ask
// for a reply that misfits the schema and at most one for a reply that
// breaks a size limit (so at most three requests).
//
// Re-asks are logged at WARN under "summarize::engine" with the failure or
// violation text; no prompt text is ever logged.
//
// Thread contract: every operation blocks the calling worker thread for
// its requests and keeps no state; the backend is borrowed for the call.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tavik/json/value.h"
#include "tavik/summarize/chat_backend.h"
#include "tavik/summarize/meeting_input.h"
#include "tavik/summarize/reply_reading.h"
#include "tavik/summarize/session_summary.h"
#include "tavik/summarize/summarize_error.h"

namespace tavik::summarize {

inline constexpr std::string_view SUMMARY_TOOL_NAME = "emit_summary";

// The same text for every summary request, window and re-ask.
std::string_view summary_system_prompt();

// {tldr, action_items, decisions, open_questions, key_topics}.
json::Value classic_summary_schema();
// {exec_summary, sections, action_items}.
json::Value summary_output_schema();
json::Value summary_schema(OutputShape output);

// Estimated tokens of everything in a request but the transcript: the
// system prompt, the schema's compact JSON, the meeting prompt of the input
// with an empty transcript and a "part 1 of 1" line, and 64 of slack.
std::uint64_t summary_prompt_overhead(const MeetingInput& input, const json::Value& schema);

// One request; a reply that does not read as the shape fails with Parse
// "tool input: " and the reader's message. Other failures pass unchanged.
std::expected<SummaryStructured, SummarizeError> request_classic_summary(const ChatBackend& backend,
                                                                         std::string_view prompt,
                                                                         const json::Value& schema);
std::expected<SectionedSummary, SummarizeError> request_sectioned_summary(const ChatBackend& backend,
                                                                          std::string_view prompt,
                                                                          const json::Value& schema);

// The summary of the prompt, clipped and validated. A Parse failure is
// asked once more with "[Your previous response did not fit the schema
// (E). R]" after the prompt (R the provider's reminder); a broken limit
// once more with "[Reminder: output MUST satisfy the schema and size
// limits. Previous attempt failed: V]"; a limit broken again is
// Validation. Any other failure is returned at once.
std::expected<SummaryStructured, SummarizeError> ask_classic_summary(const ChatBackend& backend,
                                                                     std::string_view prompt,
                                                                     const json::Value& schema,
                                                                     std::string_view reminder);
std::expected<SectionedSummary, SummarizeError> ask_sectioned_summary(const ChatBackend& backend,
                                                                      std::string_view prompt,
                                                                      const json::Value& schema,
                                                                      std::string_view reminder);

}  // namespace tavik::summarize
