/*
 * Edits the text and time range of transcript segments while keeping their word timings
 * consistent. The rule behind the edits is the one segment_words_match_text checks: either a
 * segment has no words, or its word texts joined with single spaces equal its text and their times
 * lie inside the segment. An edit that cannot carry the timings over clears the words instead of
 * leaving ones that disagree with the text. clamp_words restores the time bounds after a segment's
 * range has changed.
 */
#include "tavik/transcript/segment_edit.h"

#include <algorithm>
#include <optional>
#include <string>

#include "unicode_text.h"

namespace tavik::transcript {
namespace {

// The pieces between single U+0020 spaces, empty pieces kept: "a  b"
// gives "a", "" and "b"; an empty text gives one empty piece.
std::vector<std::string_view> space_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t space = text.find(' ', from);
    if (space == std::string_view::npos) {
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, space - from));
    from = space + 1;
  }
}

bool contains_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = 0;
    if (detail::is_white_space(detail::decode_at(text, at, next))) return true;
    at = next;
  }
  return false;
}

// The letters and digits of a word, case-folded: what must agree for an
// edited word to take an old word's times.
std::string match_key(std::string_view word) {
  // Punctuation is dropped, so "Hello," and "hello" share the key "hello". A word of punctuation
  // alone gets an empty key, which the callers must not treat as a match.
  std::string kept;
  std::size_t at = 0;
  while (at < word.size()) {
    std::size_t next = 0;
    const char32_t c = detail::decode_at(word, at, next);
    if (detail::is_alphanumeric(c)) kept.append(word.substr(at, next - at));
    at = next;
  }
  return detail::to_lower(kept);
}

std::string join_word_texts(const std::vector<Word>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words[i].text);
  }
  return out;
}

}  // namespace

// Expects lo_ms <= hi_ms. The start is fixed first because the end is then raised to it: with
// bounds 1000 to 2000, a word at 800 to 900 becomes 1000 to 1000.
void clamp_words(std::vector<Word>& words, std::uint32_t lo_ms, std::uint32_t hi_ms) {
  for (Word& word : words) {
    word.start_ms = std::min(std::max(word.start_ms, lo_ms), hi_ms);
    word.end_ms = std::min(std::max(word.end_ms, word.start_ms), hi_ms);
  }
}

// Checks each word against the segment but not against its neighbours, so overlapping or unordered
// words still pass.
bool segment_words_match_text(const Segment& segment) {
  if (segment.words.empty()) return true;
  if (join_word_texts(segment.words) != segment.text) return false;
  return std::all_of(segment.words.begin(), segment.words.end(), [&](const Word& word) {
    return segment.start_ms <= word.start_ms && word.start_ms <= word.end_ms && word.end_ms <= segment.end_ms;
  });
}

void drop_leading_words(Segment& segment, std::size_t n) {
  const auto tokens = detail::whitespace_words(segment.text);
  const std::size_t total = tokens.size();
  // Dropping every word is refused and leaves the segment unchanged, so this never produces an
  // empty text.
  if (n == 0 || n >= total) return;

  // Word times can be used only if words and tokens pair up one to one; a word holding a space
  // breaks that pairing.
  const bool one_word_per_token = segment.words.size() == total;
  std::uint32_t new_start = 0;
  if (one_word_per_token) {
    new_start = segment.words[n].start_ms;
  } else {
    const std::uint64_t span = segment.end_ms >= segment.start_ms ? segment.end_ms - segment.start_ms : 0;
    // Without usable words the start moves in proportion to the tokens dropped: 1 of 4 tokens from
    // a segment at 1000 to 5000 gives 1000 + 1 * 4000 / 4 = 2000. The product is taken in 64 bits
    // so that it does not overflow 32.
    new_start = static_cast<std::uint32_t>(segment.start_ms + static_cast<std::uint64_t>(n) * span / total);
  }

  segment.text =
      detail::join(std::vector<std::string_view>(tokens.begin() + static_cast<std::ptrdiff_t>(n), tokens.end()), " ");
  if (one_word_per_token) {
    segment.words.erase(segment.words.begin(), segment.words.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    segment.words.clear();
  }
  segment.start_ms = new_start;
  // A word's start may lie past the old segment end, and the range must not become inverted.
  segment.end_ms = std::max(segment.end_ms, new_start);
  clamp_words(segment.words, segment.start_ms, segment.end_ms);
}

// Lays the new text over the old words by position, giving each word as many space-separated
// pieces as it had before and leaving its times alone. Words "New York" and "is" take two pieces
// and one, so "new york was" becomes "new york" and "was". If the piece counts differ, the words
// are cleared.
void set_text_keep_words(Segment& segment, std::string_view new_text) {
  if (new_text == segment.text) return;
  const auto pieces = space_pieces(new_text);
  if (!segment.words.empty()) {
    std::size_t piece_total = 0;
    std::vector<std::size_t> per_word;
    per_word.reserve(segment.words.size());
    for (const Word& word : segment.words) {
      per_word.push_back(space_pieces(word.text).size());
      piece_total += per_word.back();
    }
    const bool layable =
        piece_total == pieces.size() &&
        std::none_of(pieces.begin(), pieces.end(), [](std::string_view p) { return contains_white_space(p); });
    if (layable) {
      std::size_t next = 0;
      for (std::size_t w = 0; w < segment.words.size(); ++w) {
        const auto first = pieces.begin() + static_cast<std::ptrdiff_t>(next);
        segment.words[w].text =
            detail::join(std::vector<std::string_view>(first, first + static_cast<std::ptrdiff_t>(per_word[w])), " ");
        next += per_word[w];
      }
    } else {
      segment.words.clear();
    }
  }
  segment.text = std::string(new_text);
}

// Aligns the new tokens with the old words by match_key, so words may be added, removed or
// repunctuated while matched ones keep their times. With "hello" at 100 to 400 and "world" at 500
// to 900, the text "Hello, big world" gives "big" the empty range 400 to 400 and leaves the others
// as they were.
void apply_polished_text(Segment& segment, std::string_view new_text) {
  if (new_text == segment.text) return;
  const bool spaced_word = std::any_of(segment.words.begin(), segment.words.end(),
                                       [](const Word& w) { return w.text.find(' ') != std::string::npos; });
  // Tokens never contain a space, so a word that does could not be matched with one; such segments
  // are handled by piece count instead.
  if (spaced_word) {
    set_text_keep_words(segment, new_text);
    return;
  }
  if (segment.words.empty()) {
    segment.text = std::string(new_text);
    return;
  }

  const auto tokens = detail::whitespace_words(new_text);
  const std::size_t n_new = tokens.size();
  const std::size_t n_old = segment.words.size();
  std::vector<std::string> new_keys;
  new_keys.reserve(n_new);
  for (const auto token : tokens) new_keys.push_back(match_key(token));
  std::vector<std::string> old_keys;
  old_keys.reserve(n_old);
  for (const Word& word : segment.words) old_keys.push_back(match_key(word.text));

  // Longest common subsequence over suffixes; an empty key never matches.
  const std::size_t width = n_new + 1;
  // Entry (i, j) is the longest match between old words from i on and new tokens from j on. The
  // extra row and column stay 0 as the base of the recurrence, which is why both loops run
  // backwards.
  std::vector<std::uint32_t> lcs((n_old + 1) * width, 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * width + j]; };
  for (std::size_t i = n_old; i-- > 0;) {
    for (std::size_t j = n_new; j-- > 0;) {
      if (!old_keys[i].empty() && old_keys[i] == new_keys[j]) {
        at(i, j) = at(i + 1, j + 1) + 1;
      } else {
        at(i, j) = std::max(at(i + 1, j), at(i, j + 1));
      }
    }
  }
  std::vector<std::optional<std::size_t>> old_of_token(n_new);
  std::size_t matched = 0;
  for (std::size_t i = 0, j = 0; i < n_old && j < n_new;) {
    if (!old_keys[i].empty() && old_keys[i] == new_keys[j]) {
      old_of_token[j] = i;
      ++matched;
      ++i;
      // Both indexes advance on a match, so matched old words appear in increasing order and their
      // times keep the order they had.
      ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      ++j;
    } else {
      ++i;
    }
  }

  // Joining the tokens must give back the exact text, and at least half of them must be matched: 4
  // tokens need 2 matches, 5 need 3.
  if (detail::join(tokens, " ") != new_text || 2 * matched < n_new) {
    segment.words.clear();
    segment.text = std::string(new_text);
    return;
  }

  // Unmatched tokens before the first match have no earlier word to follow, so they get an empty
  // range at the start of that match.
  std::uint32_t lead_ms = segment.start_ms;
  for (const auto& old : old_of_token) {
    if (old) {
      lead_ms = segment.words[*old].start_ms;
      break;
    }
  }
  std::vector<Word> words;
  words.reserve(n_new);
  for (std::size_t j = 0; j < n_new; ++j) {
    Word word{.text = std::string(tokens[j])};
    if (old_of_token[j]) {
      word.start_ms = segment.words[*old_of_token[j]].start_ms;
      word.end_ms = segment.words[*old_of_token[j]].end_ms;
    } else {
      const std::uint32_t at_ms = j == 0 ? lead_ms : words.back().end_ms;
      word.start_ms = at_ms;
      word.end_ms = at_ms;
    }
    words.push_back(std::move(word));
  }
  // Replaced only now, because the loop above still reads the old words' times.
  segment.words = std::move(words);
  segment.text = std::string(new_text);
}

// Returns false, with the segment untouched, when nothing of it starts before the cut. A word that
// straddles the cut is kept and shortened: at a cut of 1500, a word at 1400 to 1700 ends at 1500,
// while one starting at 1500 is dropped. Without words, only the end time changes and the text
// stays whole.
bool truncate_segment_at(Segment& segment, std::uint32_t cut_ms) {
  if (segment.start_ms >= cut_ms) return false;
  if (!segment.words.empty()) {
    std::vector<Word> kept;
    for (const Word& word : segment.words) {
      if (word.start_ms < cut_ms) kept.push_back(word);
    }
    if (kept.empty()) return false;
    segment.words = std::move(kept);
    segment.text = join_word_texts(segment.words);
  }
  segment.end_ms = std::max(std::min(segment.end_ms, cut_ms), segment.start_ms);
  clamp_words(segment.words, segment.start_ms, segment.end_ms);
  return true;
}

// Compacts in place and keeps the order. Segments beyond the end of a short mask are kept.
void retain_by_mask(std::vector<Segment>& segments, const std::vector<bool>& mask) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i < mask.size() && !mask[i]) continue;
    // Skipped while nothing has been removed yet, as it would move a segment onto itself.
    if (out != i) segments[out] = std::move(segments[i]);
    ++out;
  }
  segments.resize(out);
}

}  // namespace tavik::transcript
