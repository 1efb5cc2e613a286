#pragma once
// Unicode character classes on UTF-8 text for the engines' text clean-up
// and word splitting, backed by ICU. Recognisers speak many languages, so
// white space, letters and digits are Unicode's, never ASCII's. A malformed
// sequence decodes as U+FFFD, so nothing loops or reads past the end on
// bad input.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::providers_local {

// The code point starting at byte `at`; `next` receives the offset after it.
char32_t decode_code_point(std::string_view text, std::size_t at, std::size_t& next);
void append_code_point(std::string& out, char32_t c);

bool is_white_space(char32_t c);   // the Unicode White_Space property
bool is_alphanumeric(char32_t c);  // Unicode letters and numbers

// Without leading and trailing White_Space.
std::string_view trim_white_space(std::string_view text);
// The pieces between White_Space characters, empty pieces skipped.
std::vector<std::string_view> split_white_space(std::string_view text);
// True when some character satisfies `test`.
bool any_code_point(std::string_view text, bool (*test)(char32_t));
// True when some character is a letter or a number.
inline bool has_alphanumeric(std::string_view text) { return any_code_point(text, is_alphanumeric); }

// Number of Unicode scalar values (bytes of a malformed sequence count one each).
std::size_t count_code_points(std::string_view text);

}  // namespace tavik::providers_local
