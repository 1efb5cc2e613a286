#pragma once
// summarize_session turns one meeting into a stored-summary record by
// asking a language model for one JSON object that fits the schema of the
// input's output shape. With the model's context length known, a transcript
// that does not fit one request is cut into windows (transcript_windows.h)
// asked strictly one after another and folded into one summary
// (window_fold.h); the folded summary is clipped and validated once, never
// asked again. The first window that fails ends the call with its failure.
//
// The record is version 2 with the rendered Markdown, the inputs hash, no
// chapters, no skipped windows, turn count 0 and no language; storing it is
// the caller's. Failures: ContextTooSmall (no room for a window, or a
// transcript too long for one request that holds no turn), Validation (a
// folded summary that breaks a limit), and whatever the ask returns.
//
// Thread contract: blocks the calling worker thread for every request;
// keeps nothing between calls; the backend is borrowed for the call.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "tavik/summarize/chat_backend.h"
#include "tavik/summarize/meeting_input.h"
#include "tavik/summarize/session_summary.h"
#include "tavik/summarize/summarize_error.h"

namespace tavik::summarize {

// `provider` and `model` only name the producer and enter the inputs hash;
// `reminder` is what the provider wants said in a schema re-ask.
std::expected<SessionSummary, SummarizeError> summarize_session(const ChatBackend& backend,
                                                                std::string_view provider, std::string_view model,
                                                                const MeetingInput& input,
                                                                std::int64_t generated_at_unix_seconds,
                                                                std::optional<std::uint32_t> context_tokens,
                                                                std::string_view reminder);

}  // namespace tavik::summarize
