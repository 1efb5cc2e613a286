/*
 * Trims, cuts, flattens and lower-cases UTF-8 text that may be malformed. Trimming, cutting and
 * flattening step through it with next_char, which moves on even over broken bytes, so their loops
 * end. Lower-casing uses ICU for text beyond ASCII and falls back to changing A to Z alone when
 * ICU cannot do it.
 */
#include "tavik/library/unicode_text.h"

#include <unicode/ucasemap.h>

#include <memory>

namespace tavik::library {

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One case map per thread: a UCaseMap is not safe to share while it maps.
UCaseMap* root_case_map() {
  // Opened at the thread's first use and closed when the thread ends. If opening fails the pointer
  // stays null for that thread, and lower_full checks for it.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  }();
  return map.get();
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Needs `pos` inside the text. A valid sequence moves `pos` past itself; a broken one gives U+FFFD
// and moves it by one byte.
char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  // Leads 0x80 to 0xC1 and above 0xF4 cannot start a valid sequence and leave the length at 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    minimum = 0x10000;
  }
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return U'\uFFFD';
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return U'\uFFFD';
    }
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
    c = (c << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, such as E0 80 80 with its value 0 below 0x800, and surrogates, such as
  // ED A0 80.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return U'\uFFFD';
  }
  pos += length;
  return c;
}

std::string_view trim_white(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_char(text, next))) break;
    begin = next;
  }
  // From the end: step back over continuation bytes to each character's
  // first byte.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    const char32_t c = next_char(text, probe);
    // The character must end exactly at `end`. After "a" and a lone byte 0xA0, the step back
    // reaches "a", whose end falls one byte short, so trimming stops and the stray byte stays.
    if (probe != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string on_one_line(std::string_view text) {
  std::string line;
  bool in_break = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_char(text, pos);
    const bool breaks = c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
    // A run of breaks gives one space, so "a\r\nb" becomes "a b". A tab counts as a break too.
    if (breaks && !in_break) line += ' ';
    if (!breaks) line.append(text, start, pos - start);
    in_break = breaks;
  }
  return std::string(trim_white(line));
}

std::string lower_full(std::string_view text) {
  if (is_ascii(text)) return lower_ascii(text);
  UCaseMap* map = root_case_map();
  // The size limit keeps the enlarged buffer's size within the int32_t that ICU takes.
  if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return lower_ascii(text);
  // Lower-casing grows a text by at most three bytes per byte ("İ" takes
  // two bytes and gives three); one try with room to spare, then the size
  // ICU asks for.
  std::string out(text.size() + text.size() / 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length it needs, which the second try then has.
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return lower_ascii(text);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return lower_ascii(text);
}

// Counts characters but cuts at a byte position between them: two characters of "añb" are three
// bytes. A broken byte counts as one character, and the result is a view into `text`.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) next_char(text, pos);
  return text.substr(0, pos);
}

}  // namespace tavik::library
