/*
 * Replaces all but the first letter of listed words with asterisks and copies everything else
 * unchanged. mask_profanity cuts the text into runs of letters and passes each run to
 * mask_profane_word, which compares it without regard to ASCII case.
 */
#include "tavik/transcript/profanity.h"

#include <algorithm>

#include "unicode_text.h"

namespace tavik::transcript {
namespace {

bool is_mask_word_letter(char32_t c) { return detail::is_ascii_letter(c) || (c >= 0xAA && detail::is_alphabetic(c)); }

}  // namespace

std::string mask_profane_word(std::string_view word) {
  const std::string lower = detail::ascii_lower(word);
  for (const std::string_view entry : PROFANE_WORDS) {
    if (!lower.starts_with(entry)) continue;
    const std::string_view rest = std::string_view(lower).substr(entry.size());
    // The whole rest must be a listed suffix, so a harmless longer word is left alone. The search
    // goes on because another entry may also be a prefix.
    if (std::find(PROFANE_SUFFIXES.begin(), PROFANE_SUFFIXES.end(), rest) == PROFANE_SUFFIXES.end()) continue;
    // The listed word is ASCII, so its letters are single bytes of `word`.
    std::string out(word.substr(0, 1));
    out.append(entry.size() - 1, '*');
    out.append(word.substr(entry.size()));
    return out;
  }
  return std::string(word);
}

std::string mask_profanity(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t word_start = 0;
  bool in_word = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = 0;
    const char32_t c = detail::decode_at(text, at, next);
    if (is_mask_word_letter(c)) {
      if (!in_word) {
        word_start = at;
        in_word = true;
      }
    } else {
      if (in_word) {
        out.append(mask_profane_word(text.substr(word_start, at - word_start)));
        in_word = false;
      }
      out.append(text.substr(at, next - at));
    }
    at = next;
  }
  // A text that ends in a letter has no following character to close its last word, so it is
  // masked here.
  if (in_word) out.append(mask_profane_word(text.substr(word_start)));
  return out;
}

}  // namespace tavik::transcript
