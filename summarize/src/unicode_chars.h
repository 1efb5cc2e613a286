#pragma once
// Code-point walking over UTF-8 for the prompt and window code. Ill-formed
// bytes read as U+FFFD one byte at a time, so a walk always advances.
// Character properties come from ICU.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::summarize::detail {

// The code point at `at`, moving `at` past it.
char32_t next_char(std::string_view text, std::size_t& at);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

void append_char(std::string& out, char32_t c);

// The text without White_Space characters at its end or start.
std::string_view trim_white_end(std::string_view text);
std::string_view trim_white_start(std::string_view text);

// The number of code points.
std::size_t char_count(std::string_view text);

}  // namespace tavik::summarize::detail
