#pragma once
// Text rules for reading a transcript: where a sentence ends, how many
// sentences a text holds, and how two pieces of text are glued together.
// They serve any script: Latin abbreviations and initials, Arabic and
// Devanagari sentence marks, and scripts written without spaces between
// words (Chinese, Japanese, Thai, Lao, Khmer, Myanmar).
//
// Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::transcript {

// True when the text, after trailing white space and closing quotes or
// brackets, ends with a sentence mark. A full stop after a known
// abbreviation ("Dr.", "e.g.") or a single capital initial ("J.") does not
// end a sentence; "I." does.
bool text_ends_sentence(std::string_view text);

// Every white-space separated piece that ends a sentence counts once, and
// every ideographic or full-width full stop, exclamation or question mark
// counts once even without a following space.
std::size_t count_sentences(std::string_view text);

// a + " " + b, or a + b when the last character of a or the first of b
// belongs to a script written without spaces, or when either is empty.
std::string join_text(std::string_view a, std::string_view b);

}  // namespace tavik::transcript
