#pragma once
// UTF-8 validation: well-formed sequences only (no overlong forms, no
// surrogates, nothing above U+10FFFF).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::base {

bool is_valid_utf8(std::string_view bytes);

// The text with every invalid sequence replaced by U+FFFD, the way a
// lossy conversion shows names that are not UTF-8.
std::string utf8_lossy(std::string_view bytes);

// True when the text is empty or holds only Unicode White_Space characters
// (what a trim removes). Bytes that are not valid UTF-8 are not white space.
bool is_unicode_blank(std::string_view text);

// The text without Unicode White_Space characters at either end. Bytes
// that are not valid UTF-8 are not white space and stay.
std::string_view trim_unicode_white(std::string_view text);

// The text without ASCII white space (space, \t, \n, \r, \f, \v) at
// either end.
std::string_view trim_ascii_white(std::string_view text);

// The first `count` characters of UTF-8 text (all of it when shorter); a
// character is a lead byte and the continuation bytes after it.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// The text unchanged (not trimmed) when it holds a character that is not
// white space; none for no text, an empty one or one of white space only.
std::optional<std::string> keep_if_not_blank(std::optional<std::string> text);

}  // namespace tavik::base
