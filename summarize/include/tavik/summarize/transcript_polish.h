#pragma once
// Has the model clean recognised speech segments: punctuation,
// capitalisation, obvious mishearings, repeated fillers, and secrets spoken
// aloud masked as "[REDACTED]". One call per list, forcing the tool
// POLISH_TOOL_NAME with a schema that demands exactly one string per
// segment. The answer is read defensively: a string that is missing, not a
// string or empty after cleanup leaves that segment's own text, and an
// index marker or speaker label the model echoed ("[3] (Alice): ...") is
// stripped. A success always has one text per segment, in order.
//
// Which segments go together and what a failed call means is the caller's.
//
// Thread contract: blocks the calling worker thread for its one request;
// keeps nothing, so lists may be polished on several threads at once.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/value.h"
#include "tavik/summarize/chat_backend.h"
#include "tavik/summarize/summarize_error.h"

namespace tavik::summarize {

inline constexpr std::string_view POLISH_TOOL_NAME = "emit_polished";

// Borrowed from the caller for the length of the call.
struct PolishSegment {
  std::string_view label;  // the speaker shown to the model
  std::string_view text;
};

std::string_view polish_system_prompt();
json::Value polish_schema(std::size_t segment_count);

// The segments as numbered lines "  [i] (label): text" inside the segments
// fence, label and text both escaped, so neither can close the fence.
std::string build_polish_prompt(const std::vector<PolishSegment>& segments);

// No request for an empty list. A reply without a `cleaned` array fails
// with Parse "polish: missing `cleaned` array"; a failed request passes
// unchanged.
std::expected<std::vector<std::string>, SummarizeError> polish_segments(const ChatBackend& backend,
                                                                        const std::vector<PolishSegment>& segments);

}  // namespace tavik::summarize
