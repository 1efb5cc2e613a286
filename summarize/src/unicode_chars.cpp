/*
 * Wraps ICU's UTF-8 macros and White_Space property in small functions over string views. Each
 * walk is driven by byte offsets, and the trimming functions return views into the caller's text,
 * which must outlive them.
 */
#include "unicode_chars.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tavik::summarize::detail {

char32_t next_char(std::string_view text, std::size_t& at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  // Reads a byte without comparing the offset with the end first, so `at` must be below the text's
  // size. Ill-formed input makes c negative.
  U8_NEXT(bytes, i, static_cast<std::int32_t>(text.size()), c);
  at = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

void append_char(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  // A surrogate or a value above U+10FFFF cannot be encoded; U+FFFD is written in its place.
  if (error) {
    out.append("\xEF\xBF\xBD");
    return;
  }
  out.append(buffer, static_cast<std::size_t>(length));
}

std::string_view trim_white_end(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto end = static_cast<std::int32_t>(text.size());
  while (end > 0) {
    std::int32_t i = end;
    UChar32 c = 0;
    U8_PREV(bytes, 0, i, c);
    // Ill-formed bytes are not white space, so trimming stops there and keeps them.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = i;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim_white_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    if (!is_white_space(next_char(text, next))) break;
    at = next;
  }
  return text.substr(at);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) next_char(text, at);
  return count;
}

}  // namespace tavik::summarize::detail
