#pragma once
// What a summary request is made from: the session's id, the meeting's
// title and attendees, its tags with their directives and terminology, the
// notes, the transcript, and the chosen style (its output shape and
// directive). Every text but the id, the role flags and the shape comes from
// the user or from speech and reaches a model only fenced and escaped.
//
// summary_inputs_hash fingerprints everything that shapes a summary but the
// session id, the title and the attendees, with the provider and model that
// write it: a stored summary whose source_inputs_hash equals the
// fingerprint of the current inputs can be handed back instead of asking again.
//
// Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::summarize {

// Classic: a TL;DR with action items, decisions, open questions and key
// topics. Sectioned: an executive summary with headed sections and action
// items. Their names are the words of a style prompt's "output" member.
enum class OutputShape { Classic, Sectioned };
std::string_view output_shape_name(OutputShape shape);

struct MeetingTag {
  std::string name;
  std::string directive;    // may be empty
  std::string terminology;  // may be empty
  bool operator==(const MeetingTag&) const = default;
};

struct MeetingAttendee {
  std::string display_name;
  bool is_self = false;  // the local user
  bool operator==(const MeetingAttendee&) const = default;
};

struct MeetingInput {
  std::string session_id;
  // Absent: the prompt has no title line and the Markdown no heading.
  std::optional<std::string> title;
  std::vector<MeetingAttendee> attendees;  // in the caller's order
  std::vector<MeetingTag> tags;
  std::string notes;
  // The only field the summary engine cuts into windows.
  std::string transcript;
  std::string style_directive;  // may be empty
  OutputShape output = OutputShape::Classic;
  bool operator==(const MeetingInput&) const = default;
};

// The bytes the fingerprint is taken over, NUL-separated:
//   "transcript:" T, NUL "notes:" N, NUL "tags:" then per tag (sorted by
//   name bytes, stable) name "=" directive "#" terminology ";",
//   NUL "style_envelope:" shape, NUL "style_directive:" D,
//   NUL "provider:" P, NUL "model:" M.
std::string summary_inputs_bytes(const MeetingInput& input, std::string_view provider, std::string_view model);

// SHA-256 of those bytes as 64 lower-case hexadecimal digits.
std::string summary_inputs_hash(const MeetingInput& input, std::string_view provider, std::string_view model);

}  // namespace tavik::summarize
