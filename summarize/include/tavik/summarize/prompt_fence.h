#pragma once
// Keeps untrusted text (transcripts, notes, titles, names, directives,
// questions, excerpts, segments) from opening or closing one of the tagged
// fences a prompt wraps it in: every fence tag inside the text has its two
// angle brackets written as "&lt;" and "&gt;"; nothing else changes.
//
// The fence names, matched without regard to ASCII case: excerpt, question,
// transcript, user_notes, tag_directives, style_directive,
// meeting_metadata, segments. A tag may have white space after "<", one
// "/" with white space around it, and attributes after the name; a longer
// name (transcripts, excerpt_2) is no fence tag.
//
// Pure; any thread.

#include <string>
#include <string_view>

namespace tavik::summarize {

std::string escape_fence_tags(std::string_view text);

}  // namespace tavik::summarize
