#pragma once
// Character classes and case mappings of the transcript's text rules, on
// UTF-8 strings, backed by ICU. Recognisers speak many languages, so every
// rule that looks at letters, digits, white space or case asks Unicode,
// never the ASCII tables.
//
// Texts come from validated UTF-8 (the JSON layer and the engines'
// lossy decoding); a malformed byte still decodes, as U+FFFD, one byte at
// a time, so no rule can loop or read out of bounds on bad input.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::transcript::detail {

// The code point that starts at byte `at`; `next` receives the byte
// offset after it.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& next);
// The code point that ends at byte `end`; `start` receives its first byte.
char32_t decode_before(std::string_view text, std::size_t end, std::size_t& start);

void append_utf8(std::string& out, char32_t c);

bool is_white_space(char32_t c);  // the Unicode White_Space property
bool is_alphabetic(char32_t c);   // the Unicode Alphabetic property
bool is_numeric(char32_t c);      // general categories Nd, Nl and No
bool is_mark(char32_t c);         // general categories Mn, Mc and Me
bool is_uppercase(char32_t c);    // the Unicode Uppercase property
bool is_lowercase(char32_t c);    // the Unicode Lowercase property
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
// A letter in the wide sense the reading rules need: an alphabetic
// character or a combining mark, so that a decomposed accent or a vowel
// sign stays inside its word.
inline bool is_word_letter(char32_t c) { return is_alphabetic(c) || is_mark(c); }

inline bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Full case mappings with the root locale (one character may become
// several, as ß becomes SS; a final sigma lowers to ς).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Full case folding (ß folds to ss, final sigma to σ): texts that differ
// only in case fold to the same text.
std::string fold_case(std::string_view text);
// ASCII letters lowered, every other byte unchanged.
std::string ascii_lower(std::string_view text);

// The text without leading, trailing or both kinds of White_Space.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// The pieces between White_Space characters, empty pieces skipped.
std::vector<std::string_view> whitespace_words(std::string_view text);
std::string join(const std::vector<std::string_view>& words, std::string_view separator);
std::string join(const std::vector<std::string>& words, std::string_view separator);

// The text with its first code point replaced by that code point's full
// upper-case (or lower-case) mapping; the rest is kept byte for byte.
std::string upper_first(std::string_view text);
std::string lower_first(std::string_view text);

// The text without the characters at either end that are neither
// alphabetic nor numeric; inner characters stay.
std::string_view trim_non_alphanumeric(std::string_view text);

// The text with every character for which `keep` is false replaced by
// one space.
std::string space_out_characters(std::string_view text, bool (*keep)(char32_t));

// Replaces every occurrence of `what`, scanning left to right.
void replace_all(std::string& text, std::string_view what, std::string_view with);

// True when the text holds a character that is not White_Space.
bool has_visible_character(std::string_view text);

}  // namespace tavik::transcript::detail
