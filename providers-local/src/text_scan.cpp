/*
 * Walks UTF-8 text one code point at a time with ICU. The scanning functions share one loop:
 * decode at an offset, test the character, go on from the offset the decoder hands back, so a cut
 * never falls inside a well-formed character. Trimming and splitting copy nothing; their views
 * point into the caller's text, which must outlive them.
 */
#include "text_scan.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tavik::providers_local {

// `at` must lie before the end of the text. ICU reports a malformed sequence as a negative value
// but still moves the offset on, so the loops advance. `at` is taken by value, so one variable may
// serve as both `at` and `next`.
char32_t decode_code_point(std::string_view text, std::size_t at, std::size_t& next) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto offset = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(bytes, offset, length, c);
  next = static_cast<std::size_t>(offset);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_code_point(std::string& out, char32_t c) {
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  // Surrogates and values above U+10FFFF have no UTF-8 form; U+FFFD is written in their place.
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(cp);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = 0;
    if (!is_white_space(decode_code_point(text, start, next))) break;
    start = next;
  }
  // `end` follows the last character that is not white space, so inner gaps survive: " a b " gives
  // start 1 and end 4, hence "a b".
  std::size_t end = start;
  for (std::size_t at = start; at < text.size();) {
    std::size_t next = 0;
    if (!is_white_space(decode_code_point(text, at, next))) end = next;
    at = next;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  bool in_piece = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = 0;
    const bool space = is_white_space(decode_code_point(text, at, next));
    if (space && in_piece) {
      pieces.push_back(text.substr(piece_start, at - piece_start));
      in_piece = false;
    } else if (!space && !in_piece) {
      piece_start = at;
      in_piece = true;
    }
    at = next;
  }
  // A piece that runs to the end of the text has no white space after it to close it.
  if (in_piece) pieces.push_back(text.substr(piece_start));
  return pieces;
}

bool any_code_point(std::string_view text, bool (*test)(char32_t)) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = 0;
    if (test(decode_code_point(text, at, next))) return true;
    at = next;
  }
  return false;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    std::size_t next = 0;
    decode_code_point(text, at, next);
    at = next;
  }
  return count;
}

}  // namespace tavik::providers_local
