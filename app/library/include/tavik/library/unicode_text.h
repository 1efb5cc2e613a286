#pragma once
// The text rules the library applies to names, titles and search texts:
// Unicode white space, trimming, blankness and the full Unicode lower-case
// form (the default case mapping of the root locale, final sigma included).
// The record merges with paired phones compare names and addresses by the
// same rules, so a name that the library treats as a duplicate is one the
// merge folds too.
//
// Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "tavik/base/utf8.h"

namespace tavik::library {

// Unicode White_Space: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// The next character of UTF-8 text at `pos`, which moves past it; a byte
// that starts no valid sequence reads as U+FFFD and moves one byte.
char32_t next_char(std::string_view text, std::size_t& pos);

// The text without Unicode white space at either end.
std::string_view trim_white(std::string_view text);

// The text as one line: each run of control characters (C0, DEL, C1) and of
// line or paragraph separators (U+2028, U+2029) one space, trimmed. A title
// is written so wherever one line is its place (the Markdown export's
// heading, a chapter's bullet).
std::string on_one_line(std::string_view text);

// Nothing is left after trimming.
inline bool is_blank(std::string_view text) { return base::is_unicode_blank(text); }

// The full Unicode lower-case form. ASCII text takes a fast path; any other
// text goes through ICU's default (root locale) case mapping, so a final
// sigma becomes "ς" and "İ" becomes "i̇". Invalid UTF-8 is lowered byte for
// byte in its ASCII part only.
std::string lower_full(std::string_view text);

// The form in which two names or addresses are the same: trimmed of
// Unicode white space, then fully lower-cased. A blank text gives "".
inline std::string match_key(std::string_view text) { return lower_full(trim_white(text)); }

// Whether every byte is below 0x80.
bool is_ascii(std::string_view text);

// The first `max_chars` characters (Unicode scalar values) of the text.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

}  // namespace tavik::library
