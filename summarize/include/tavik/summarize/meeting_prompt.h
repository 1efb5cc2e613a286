#pragma once
// The user message of every summary request: the meeting's metadata, the
// user's style and per-tag guidance, the notes and the transcript (or one
// window of it), each in its own labelled fence. Every text from a user or
// from speech passes through escape_fence_tags first; the fence lines,
// labels, role words and numbers written here are not escaped.
//
// Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>

#include "tavik/summarize/meeting_input.h"

namespace tavik::summarize {

// Which window of how many a request carries; `part` counts from 1.
struct PartInfo {
  std::size_t part = 1;
  std::size_t total = 1;
  bool operator==(const PartInfo&) const = default;
};

// With a part, the metadata says "Transcript part P of T". The message
// always holds the tag_directives, user_notes and transcript fences, even
// when they are empty, and ends with the line feed after "</transcript>".
std::string build_meeting_prompt(const MeetingInput& input, const std::optional<PartInfo>& part);

}  // namespace tavik::summarize
