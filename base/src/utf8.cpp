/*
 * Checks, repairs, trims and cuts UTF-8 text. Validation, lossy conversion and the Unicode white
 * space functions step through the text with one strict sequence decoder, while the ASCII trim and
 * the prefix cut look at bytes alone. The functions that return a string_view point into the
 * caller's text, which must outlive the result.
 */
#include "tavik/base/utf8.h"

#include <string>

namespace tavik::base {

namespace {

// Length of the valid sequence starting at bytes[i], or 0 when invalid.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t i) {
  // Goes through unsigned char because a plain char may be signed, which would make bytes from
  // 0x80 up compare as negative.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Bounds for the second byte only. They tighten for some leads to shut out overlong forms (E0,
  // F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, so they fall through to invalid.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // U+D800..U+DFFF are surrogates.
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this check also keeps the reads below in
  // range.
  if (i + length > bytes.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = valid_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t length = valid_sequence_length(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so decoding resumes at the next possible lead: E2 82 41 becomes two
      // replacement characters and then "A".
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the valid sequence of `length` bytes at text[i] is white space.
bool white_at(std::string_view text, std::size_t i, std::size_t length) {
  char32_t c = static_cast<unsigned char>(text[i]);
  if (length > 1) {
    // Keeps the payload bits of the lead byte. For E3 80 80 the mask is 0x0F, leaving 3, and two
    // shifts by 6 give U+3000.
    c &= 0x7Fu >> length;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
  }
  return is_white_space(c);
}

}  // namespace

// Empty text counts as blank; an invalid byte does not.
bool is_unicode_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = valid_sequence_length(text, i);
    if (length == 0 || !white_at(text, i, length)) return false;
    i += length;
  }
  return true;
}

std::string_view trim_unicode_white(std::string_view text) {
  // begin at text.size() means nothing to keep has been seen yet. For "  a b " begin becomes 2 and
  // end 5, giving "a b"; blank text leaves end at 0 and returns an empty view.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = valid_sequence_length(text, i);
    const std::size_t step = length == 0 ? 1 : length;
    // Invalid bytes count as content, so they are never trimmed away.
    if (length == 0 || !white_at(text, i, length)) {
      if (begin == text.size()) begin = i;
      end = i + step;
    }
    i += step;
  }
  return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

// Text that passes is returned as it came, with its surrounding white space.
std::optional<std::string> keep_if_not_blank(std::optional<std::string> text) {
  if (!text || is_unicode_blank(*text)) return std::nullopt;
  return text;
}

std::string_view trim_ascii_white(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Counts code points, not bytes, and never splits a valid sequence: a count of 2 on "aéb" keeps 3
// bytes. A count beyond the end returns the whole text.
std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

}  // namespace tavik::base
