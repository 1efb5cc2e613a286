/*
 * Wraps ICU for UTF-8 text: decoding single code points, character classes, case mapping, trimming
 * and splitting. The scanning functions step through decode_at and decode_before, which turn
 * malformed bytes into U+FFFD and still move on, so such input cannot stall a loop. Functions that
 * return a string_view point into the caller's text, which must outlive the result.
 */
#include "unicode_text.h"

#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tavik::transcript::detail {
namespace {

enum class CaseDirection { Lower, Upper, Fold };

std::string map_case(std::string_view text, CaseDirection direction) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (direction == CaseDirection::Lower) {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  } else if (direction == CaseDirection::Fold) {
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  }
  // ICU maps malformed bytes to U+FFFD itself; a failure here would leave
  // the text unchanged rather than half mapped.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

// Maps the first code point alone and copies the rest as it is. The mapping can lengthen the text:
// upper-casing "ßa" gives "SSa".
std::string replace_first(std::string_view text, CaseDirection direction) {
  if (text.empty()) return {};
  std::size_t next = 0;
  decode_at(text, 0, next);
  std::string out = map_case(text.substr(0, next), direction);
  out.append(text.substr(next));
  return out;
}

}  // namespace

// at must be below the text's size. next receives the position after the code point, so a two-byte
// "é" at 0 sets it to 2.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& next) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
  next = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The mirror of decode_at: end must be above 0, and start receives where the code point ending
// there begins.
char32_t decode_before(std::string_view text, std::size_t end, std::size_t& start) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<int32_t>(end);
  UChar32 c = 0;
  U8_PREV(bytes, 0, i, c);
  start = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  // Surrogates and values above U+10FFFF have no UTF-8 form, so U+FFFD is written in their place.
  if (error) {
    out.append("\xEF\xBF\xBD");
    return;
  }
  out.append(buffer, static_cast<std::size_t>(length));
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }
bool is_uppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool is_lowercase(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }

// Wider than the decimal digits: "Ⅳ" and "½" count as well.
bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Combining accents fall here. They are not letters themselves, so a filter must keep them
// explicitly to leave a decomposed "é" whole.
bool is_mark(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

std::string to_lower(std::string_view text) { return map_case(text, CaseDirection::Lower); }
std::string to_upper(std::string_view text) { return map_case(text, CaseDirection::Upper); }
std::string fold_case(std::string_view text) { return map_case(text, CaseDirection::Fold); }

// Changes only the bytes A to Z. Bytes of multi-byte characters lie outside that range, so length
// and byte positions stay the same.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = 0;
    if (!is_white_space(decode_at(text, at, next))) break;
    at = next;
  }
  return text.substr(at);
}

// Walks backwards by whole code points, so a multi-byte space is removed entirely and no character
// is cut in half.
std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = 0;
    if (!is_white_space(decode_before(text, end, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Runs of white space give no empty words: " a  b " yields "a" and "b", and blank text yields an
// empty list.
std::vector<std::string_view> whitespace_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (at < text.size()) {
    std::size_t next = 0;
    const bool space = is_white_space(decode_at(text, at, next));
    if (space && in_word) {
      words.push_back(text.substr(word_start, at - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = at;
      in_word = true;
    }
    at = next;
  }
  // A word that reaches the end of the text has no space after it to close it in the loop.
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

std::string join(const std::vector<std::string_view>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(words[i]);
  }
  return out;
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(words[i]);
  }
  return out;
}

std::string upper_first(std::string_view text) { return replace_first(text, CaseDirection::Upper); }
std::string lower_first(std::string_view text) { return replace_first(text, CaseDirection::Lower); }

// Works on the edges only: "(it's)" becomes "it's", and text without any letter or digit becomes
// empty.
std::string_view trim_non_alphanumeric(std::string_view text) {
  while (!text.empty()) {
    std::size_t next = 0;
    if (is_alphanumeric(decode_at(text, 0, next))) break;
    text.remove_prefix(next);
  }
  while (!text.empty()) {
    std::size_t start = 0;
    if (is_alphanumeric(decode_before(text, text.size(), start))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// Each rejected code point becomes one space whatever its byte length: "a—b" turns into "a b", so
// byte positions in the result can differ from the input's.
std::string space_out_characters(std::string_view text, bool (*keep)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = 0;
    if (keep(decode_at(text, at, next))) {
      out.append(text.substr(at, next - at));
    } else {
      out.push_back(' ');
    }
    at = next;
  }
  return out;
}

// what must not be empty, since an empty search matches at every position and the loop would not
// end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  std::size_t from = 0;
  while ((from = text.find(what, from)) != std::string::npos) {
    text.replace(from, what.size(), with);
    // Skips the inserted text, so a replacement that contains what is not replaced again.
    from += with.size();
  }
}

// Anything but Unicode white space counts, including a zero-width space (U+200B), which lacks that
// property.
bool has_visible_character(std::string_view text) { return !trim_start(text).empty(); }

}  // namespace tavik::transcript::detail
