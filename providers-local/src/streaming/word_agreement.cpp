/*
 * Turns timed text segments into timed words and finds where two decodes' word lists agree.
 * Segments are clamped to the window, split into units and given evenly spread times; the
 * resulting lists can then be compared by common prefix, by a run further on, or by an anchor
 * within a time range. Words are compared in normalised form, and the run and anchor searches also
 * compare times, so both lists must count from the same zero. The functions keep no state between
 * calls.
 */
#include "streaming/word_agreement.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "tavik/transcript/text_compare.h"
#include "text_scan.h"

namespace tavik::providers_local::streaming {

namespace {

// Kana, CJK ideographs (with extension A and the compatibility block) and
// Hangul syllables: the scripts whose pieces are split further.
bool is_cjk(char32_t c) {
  // CJK punctuation such as U+3002 lies outside these ranges and does not by itself cause a split.
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

struct BreakIteratorCloser {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
struct TextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

// Splits one piece at ICU's word boundaries. Pieces that are not words
// (punctuation) join the unit before them, or the first unit when they
// lead. On any ICU failure the piece stays whole.
void append_cjk_units(std::string_view piece, std::vector<std::string>& units) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened as UTF-8 text so that the iterator's boundaries are byte offsets, which substr below
  // needs. Declared before the iterator, it is closed after it.
  std::unique_ptr<UText, TextCloser> text(
      utext_openUTF8(nullptr, piece.data(), static_cast<std::int64_t>(piece.size()), &status));
  // ICU calls do nothing when status already holds a failure, so one check after the last call
  // covers them all.
  std::unique_ptr<UBreakIterator, BreakIteratorCloser> words(ubrk_open(UBRK_WORD, "", nullptr, 0, &status));
  if (U_SUCCESS(status)) ubrk_setUText(words.get(), text.get(), &status);
  if (U_FAILURE(status)) {
    units.emplace_back(piece);
    return;
  }
  // units may already hold words of earlier pieces; this mark keeps punctuation from joining one
  // of those.
  const std::size_t first_unit = units.size();
  std::string pending;  // punctuation that came before any word of the piece
  std::int32_t start = ubrk_first(words.get());
  for (std::int32_t end = ubrk_next(words.get()); end != UBRK_DONE; start = end, end = ubrk_next(words.get())) {
    const std::string_view part = piece.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    const bool is_word = ubrk_getRuleStatus(words.get()) != UBRK_WORD_NONE;
    if (is_word) {
      // Leading punctuation goes in front of its word: parts 「, 東京 and 」 become the single unit
      // 「東京」.
      units.emplace_back(pending);
      units.back() += part;
      pending.clear();
    } else if (units.size() > first_unit) {
      units.back() += part;
    } else {
      pending += part;
    }
  }
  // Still filled only if the piece held no word at all; its text is kept as one unit instead of
  // being lost.
  if (!pending.empty()) units.emplace_back(std::move(pending));
}

// Keeps one key per word, empty ones included, so that an index into the keys is also an index
// into the words.
std::vector<std::string> normalized(const std::vector<TimedWord>& words) {
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (const auto& word : words) keys.push_back(transcript::normalize_word(word.text));
  return keys;
}

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::vector<TimedSegment> clamp_segments(std::vector<TimedSegment> entries, std::int64_t window_ms) {
  for (auto& entry : entries) {
    entry.start_ms = std::clamp<std::int64_t>(entry.start_ms, 0, window_ms);
    // Uses the start already clamped, so the end never comes before it. In a window of 5000, 4800
    // to 5600 becomes 4800 to 5000, and 5200 to 5600 becomes an empty span at 5000. window_ms must
    // not be negative.
    entry.end_ms = std::clamp<std::int64_t>(entry.end_ms, entry.start_ms, window_ms);
  }
  return entries;
}

std::vector<std::string> word_units(std::string_view text) {
  std::vector<std::string> units;
  for (const std::string_view piece : split_white_space(text)) {
    if (any_code_point(piece, is_cjk)) {
      append_cjk_units(piece, units);
    } else {
      units.emplace_back(piece);
    }
  }
  return units;
}

std::vector<TimedWord> segments_to_words(const std::vector<TimedSegment>& entries) {
  std::vector<TimedWord> words;
  for (const auto& entry : entries) {
    auto units = word_units(entry.text);
    const auto n = static_cast<std::int64_t>(units.size());
    const std::int64_t t = entry.start_ms;
    const std::int64_t span = entry.end_ms - entry.start_ms;
    // An entry without units skips the loop, and with it the division by n.
    for (std::int64_t k = 0; k < n; ++k) {
      // Multiplies before dividing, so rounding does not add up and each word starts where the one
      // before ends: three units over 1000 to 2000 get 1000 to 1333, 1333 to 1666 and 1666 to
      // 2000.
      const std::int64_t start = t + k * span / n;
      const std::int64_t end = k + 1 == n ? entry.end_ms : t + (k + 1) * span / n;
      words.push_back(TimedWord{std::move(units[static_cast<std::size_t>(k)]), start, end});
    }
  }
  return words;
}

// Compares text only, not times. Two words that both normalise to nothing count as equal here,
// unlike in the run and anchor searches.
std::size_t common_prefix_len(const std::vector<TimedWord>& previous, const std::vector<TimedWord>& next) {
  const std::size_t limit = std::min(previous.size(), next.size());
  std::size_t i = 0;
  while (i < limit && transcript::normalize_word(previous[i].text) == transcript::normalize_word(next[i].text)) ++i;
  return i;
}

// Word times may overlap; the end is pulled back to the next word's start so that a cut there does
// not reach into that word. index must be valid.
std::int64_t clipped_end(const std::vector<TimedWord>& words, std::size_t index) {
  const std::int64_t end = words[index].end_ms;
  return index + 1 < words.size() ? std::min(end, words[index + 1].start_ms) : end;
}

std::optional<AgreementMatch> find_run_alignment(const std::vector<TimedWord>& previous,
                                                 const std::vector<TimedWord>& next, std::size_t from) {
  const auto p = normalized(previous);
  const auto n = normalized(next);

  struct Candidate {
    std::size_t l, k, m;
    std::int64_t d;
  };
  std::optional<Candidate> best;
  for (std::size_t k = from; k < n.size(); ++k) {
    for (std::size_t l = from; l < p.size(); ++l) {
      const std::int64_t d = distance(previous[l].start_ms, next[k].start_ms);
      if (d > RUN_START_TOLERANCE_MS) continue;
      // The run first grows by text alone, then shrinks until its last pair also starts close
      // together. Pairs in the middle are not checked for time.
      std::size_t m = 0;
      while (l + m < p.size() && k + m < n.size() && !p[l + m].empty() && p[l + m] == n[k + m]) ++m;
      while (m > 0 && distance(previous[l + m - 1].start_ms, next[k + m - 1].start_ms) > RUN_START_TOLERANCE_MS) --m;
      if (m < MIN_RUN_WORDS) continue;
      // Closer starts win, then the longer run, then the earlier positions;
      // the loops visit k and then l in increasing order, so a tie on d and
      // m keeps the candidate found first.
      if (!best || d < best->d || (d == best->d && m > best->m)) best = Candidate{l, k, m, d};
    }
  }
  if (!best) return std::nullopt;

  // The words skipped between the agreed prefix and the run must overlap in
  // time on both sides, or the run pairs unrelated speech.
  const auto first_last = [](const std::vector<std::string>& keys, std::size_t lo,
                             std::size_t hi) -> std::optional<std::pair<std::size_t, std::size_t>> {
    std::optional<std::size_t> first, last;
    for (std::size_t i = lo; i < hi; ++i) {
      if (keys[i].empty()) continue;
      if (!first) first = i;
      last = i;
    }
    if (!first) return std::nullopt;
    return std::make_pair(*first, *last);
  };
  // Words with empty keys are ignored, so skipped punctuation alone cannot reject a run.
  const auto skipped_new = first_last(n, from, best->k);
  const auto skipped_previous = first_last(p, from, best->l);
  bool accepted = true;
  if (skipped_new) {
    // The caller settles everything up to the run's end, skipped words included. New words with no
    // counterpart in the previous decode have been heard only once, so the run is refused. Words
    // skipped only in the previous decode do no harm.
    if (!skipped_previous) {
      accepted = false;
    } else {
      // Skipped words from 400 to 900 and from 500 to 1000 overlap, as 400 <= 1000 and 500 <= 900.
      accepted = next[skipped_new->first].start_ms <= previous[skipped_previous->second].end_ms &&
                 previous[skipped_previous->first].start_ms <= next[skipped_new->second].end_ms;
    }
  }
  if (!accepted) return std::nullopt;
  return AgreementMatch{best->k + best->m, best->l + best->m};
}

std::optional<AgreementMatch> find_agreement_anchor(const std::vector<TimedWord>& previous,
                                                    const std::vector<TimedWord>& next, std::int64_t low,
                                                    std::int64_t high, std::int64_t tolerance) {
  const auto p = normalized(previous);
  const auto n = normalized(next);
  // Goes backwards, so the latest matching word in the range wins and the most audio can be
  // settled.
  for (std::size_t i = n.size(); i-- > 0;) {
    const std::int64_t g = clipped_end(next, i);
    // Moves on rather than stopping below low, since nothing here requires the ends to be in
    // order.
    if (g < low || g > high || n[i].empty()) continue;
    for (std::size_t j = 0; j < p.size(); ++j) {
      const std::int64_t h = clipped_end(previous, j);
      // Both ends must lie in the range, not just near each other. The result counts words up to
      // and including the match.
      if (p[j] == n[i] && distance(g, h) <= tolerance && h >= low && h <= high) return AgreementMatch{i + 1, j + 1};
    }
  }
  return std::nullopt;
}

}  // namespace tavik::providers_local::streaming
