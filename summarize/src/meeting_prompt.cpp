/*
 * Writes a meeting as the tagged blocks of a prompt: metadata, style directive, tag directives,
 * notes and transcript, in that order. Each free text passes through escape_fence_tags before it
 * is placed between the tags, and a newly added field needs the same.
 */
#include "tavik/summarize/meeting_prompt.h"

#include <fmt/format.h>

#include "tavik/base/utf8.h"
#include "tavik/summarize/prompt_fence.h"

namespace tavik::summarize {

std::string build_meeting_prompt(const MeetingInput& input, const std::optional<PartInfo>& part) {
  std::string out;
  // Only a starting size; the string grows if escaping or the other fields need more.
  out.reserve(input.transcript.size() + input.notes.size() + 512);

  out.append("<meeting_metadata>\n");
  if (input.title) out.append("Title: ").append(escape_fence_tags(*input.title)).append("\n");
  // Present only when the caller passes a part, for example "Transcript part 2 of 3".
  if (part) out.append(fmt::format("Transcript part {} of {}\n", part->part, part->total));
  if (!input.attendees.empty()) {
    out.append("Attendees:\n");
    for (const MeetingAttendee& attendee : input.attendees) {
      out.append("  - ").append(escape_fence_tags(attendee.display_name));
      out.append(attendee.is_self ? " (self)\n" : " (other)\n");
    }
  }
  if (!input.tags.empty()) {
    out.append("Tags: ");
    for (std::size_t i = 0; i < input.tags.size(); ++i) {
      if (i > 0) out.append(", ");
      out.append(escape_fence_tags(input.tags[i].name));
    }
    out.append("\n");
  }
  out.append("</meeting_metadata>\n\n");

  // A blank directive writes no block at all; a real one is kept whole,
  // leading and trailing blank lines included.
  if (!base::is_unicode_blank(input.style_directive)) {
    out.append("<style_directive>\n").append(escape_fence_tags(input.style_directive));
    out.append("\n</style_directive>\n\n");
  }

  // Unlike the style block, this one is written even when there are no tags, as are the notes and
  // transcript blocks when empty.
  out.append("<tag_directives>\n");
  // A tag with neither directive nor terminology still gets its heading line and a blank line.
  for (const MeetingTag& tag : input.tags) {
    out.append("Tag \"").append(escape_fence_tags(tag.name)).append("\":\n");
    if (!tag.directive.empty()) out.append(escape_fence_tags(tag.directive)).append("\n");
    if (!tag.terminology.empty()) out.append("Terminology: ").append(escape_fence_tags(tag.terminology)).append("\n");
    out.append("\n");
  }
  out.append("</tag_directives>\n\n");

  out.append("<user_notes>\n").append(escape_fence_tags(input.notes)).append("\n</user_notes>\n\n");
  out.append("<transcript>\n").append(escape_fence_tags(input.transcript)).append("\n</transcript>\n");
  return out;
}

}  // namespace tavik::summarize
