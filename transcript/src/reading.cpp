/*
 * Judges where sentences end in plain text, counts them, and joins two texts with a space where
 * their scripts want one. text_ends_sentence looks only at the end of a text, and count_sentences
 * applies it to each piece between white space. Wide marks such as U+3002 are counted directly,
 * since the next sentence may follow them without a space.
 */
#include "tavik/transcript/reading.h"

#include <algorithm>
#include <array>

#include "unicode_text.h"

namespace tavik::transcript {
namespace {

constexpr std::array<char32_t, 11> CLOSING_CHARACTERS = {
    U'"', U'\'', U')', U']', U'\u2019', U'\u201D', U'\u3009', U'\u300B', U'\u300D', U'\u300F', U'\uFF09'};

constexpr std::array<char32_t, 4> WIDE_SENTENCE_MARKS = {U'\u3002', U'\uFF01', U'\uFF1F', U'\uFF61'};
constexpr std::array<char32_t, 6> SENTENCE_MARKS = {U'!', U'?', U'\u061F', U'\u06D4', U'\u0964', U'\u0965'};

// Lower case and without the final stop, because full_stop_ends_sentence compares the lowered word
// before that stop; "e.g" therefore keeps only its inner one.
constexpr std::array<std::string_view, 24> ABBREVIATIONS = {
    "mr",  "ms",  "dr",  "st",  "mt",  "jr",  "sr",  "fr",  "lt",  "vs",   "cf",   "mrs",
    "rev", "gen", "col", "sgt", "gov", "sen", "rep", "e.g", "i.e", "prof", "capt", "approx"};

template <std::size_t N>
bool is_one_of(char32_t c, const std::array<char32_t, N>& set) {
  return std::find(set.begin(), set.end(), c) != set.end();
}

bool is_closing(char32_t c) { return is_one_of(c, CLOSING_CHARACTERS); }

// A letter for the initial and abbreviation test: an ASCII letter, or an
// alphabetic character above U+00A9.
bool is_abbreviation_letter(char32_t c) { return detail::is_ascii_letter(c) || (c > 0xA9 && detail::is_alphabetic(c)); }

bool is_initial(char32_t c) {
  // "I" is left out because it is a word of its own: "So did I." ends a sentence, while "J." does
  // not.
  if (c < 0x80) return c >= 'A' && c <= 'Z' && c != 'I';
  return detail::is_uppercase(c);
}

// The full stop at the end of `before_stop` + "." ends a sentence unless
// the last word is an initial or a known abbreviation.
bool full_stop_ends_sentence(std::string_view before_stop) {
  const auto words = detail::whitespace_words(before_stop);
  std::string_view word = words.empty() ? std::string_view{} : words.back();
  std::size_t at = 0;
  // Leading characters that are not letters are dropped, so "(Dr" is tested as "Dr". A word
  // without letters, as in "in 1999.", becomes empty, matches no abbreviation and ends the
  // sentence.
  while (at < word.size()) {
    std::size_t next = 0;
    if (is_abbreviation_letter(detail::decode_at(word, at, next))) break;
    at = next;
  }
  word.remove_prefix(at);
  if (!word.empty()) {
    std::size_t next = 0;
    const char32_t first = detail::decode_at(word, 0, next);
    if (next == word.size() && is_initial(first)) return false;
  }
  const std::string lowered = detail::to_lower(word);
  return std::find(ABBREVIATIONS.begin(), ABBREVIATIONS.end(), lowered) == ABBREVIATIONS.end();
}

// Covers CJK ideographs, kana, bopomofo, full-width forms, Thai, Lao, Khmer and Myanmar. Hangul
// syllables are outside the ranges, so Korean text is joined with a space.
bool is_no_space_script(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3100 && c <= 0x312F) ||
         (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F) ||
         (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1780 && c <= 0x17FF) || (c >= 0x1000 && c <= 0x109F);
}

}  // namespace

bool text_ends_sentence(std::string_view text) {
  std::size_t end = text.size();
  // Steps back over trailing white space and closing quotes or brackets, so that in "He left.)"
  // the full stop is what gets tested.
  while (end > 0) {
    std::size_t start = 0;
    const char32_t c = detail::decode_before(text, end, start);
    if (!detail::is_white_space(c) && !is_closing(c)) break;
    end = start;
  }
  if (end == 0) return false;
  std::size_t last_start = 0;
  const char32_t last = detail::decode_before(text, end, last_start);
  if (is_one_of(last, WIDE_SENTENCE_MARKS) || is_one_of(last, SENTENCE_MARKS)) return true;
  if (last == U'.') return full_stop_ends_sentence(text.substr(0, last_start));
  return false;
}

std::size_t count_sentences(std::string_view text) {
  std::size_t count = 0;
  std::size_t piece_start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = 0;
    const char32_t c = detail::decode_at(text, at, next);
    if (detail::is_white_space(c)) {
      if (text_ends_sentence(text.substr(piece_start, at - piece_start))) ++count;
      piece_start = at;
    } else if (is_one_of(c, WIDE_SENTENCE_MARKS)) {
      // Each wide mark counts by itself, so two in a row add two, while an ASCII "?!" ends its
      // piece once.
      ++count;
      std::size_t after = next;
      while (after < text.size()) {
        std::size_t following = 0;
        if (!is_closing(detail::decode_at(text, after, following))) break;
        after = following;
      }
      piece_start = after;
    }
    at = next;
  }
  // The last piece has no white space after it. It is empty when the text ends with a wide mark,
  // and an empty piece ends no sentence, so nothing is counted twice.
  if (piece_start <= text.size() && text_ends_sentence(text.substr(piece_start))) ++count;
  return count;
}

std::string join_text(std::string_view a, std::string_view b) {
  std::string out(a);
  if (a.empty() || b.empty()) {
    out.append(b);
    return out;
  }
  std::size_t unused = 0;
  const char32_t last = detail::decode_before(a, a.size(), unused);
  const char32_t first = detail::decode_at(b, 0, unused);
  // One side in a script without spaces is enough to leave the space out.
  if (!is_no_space_script(last) && !is_no_space_script(first)) out.push_back(' ');
  out.append(b);
  return out;
}

}  // namespace tavik::transcript
