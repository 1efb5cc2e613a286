/*
 * Divides a transcript into windows meant to fit a model's token budget. split_transcript_windows
 * first gets whole turns from split_transcript_lines, cuts a turn that is too dear into pieces
 * that repeat its stamp and speaker, and then packs turns and pieces in order, opening a new
 * window when the next one would not fit. All prices come from the same character-count estimate,
 * so the limits used for words, lines and windows agree. The budget is a target: a cut piece has a
 * minimum room for text and may exceed a very small budget.
 */
#include "tavik/summarize/transcript_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "unicode_chars.h"

namespace tavik::summarize {
namespace {

// Scripts whose characters each cost about one model token.
bool is_dense(char32_t c) {
  // Covers Thai, Lao, Myanmar, Khmer, Hangul, kana and the main ideograph blocks. CJK punctuation
  // such as U+3002 lies outside these ranges and is priced as ordinary.
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1100 && c <= 0x11FF) ||
         (c >= 0x1780 && c <= 0x17FF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2A6DF);
}

// The estimate depends on the two counts alone, so texts built piece by
// piece can be priced without walking them again.
struct CharCounts {
  std::uint64_t dense = 0;
  std::uint64_t ordinary = 0;

  void add(char32_t c) { ++(is_dense(c) ? dense : ordinary); }
  void add(const CharCounts& other) {
    dense += other.dense;
    ordinary += other.ordinary;
  }

  // Single precision on purpose: the product and the sum are each rounded
  // to float, which is what makes 150 ordinary characters cost 51.
  std::uint64_t estimate() const {
    // 0.34f lies slightly above 0.34, so 150 times it is about 51.0000005. Rounding to float gives
    // exactly 51, whereas keeping that product in double would make the ceiling 52.
    const float product = static_cast<float>(ordinary) * 0.34f;
    const float sum = product + static_cast<float>(dense);
    const float up = std::ceil(sum);
    if (!(up > 0.0f)) return 0;
    // The limit is 2 to the power 64. Converting a float that large to a 64-bit integer is
    // undefined, so the result is clamped first.
    if (up >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(up);
  }
};

CharCounts count_chars(std::string_view text) {
  CharCounts counts;
  for (std::size_t at = 0; at < text.size();) counts.add(detail::next_char(text, at));
  return counts;
}

// Tests before adding, so a huge cost or budget sticks at the maximum instead of wrapping round to
// a small number that would seem to fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// The needle must not be empty, or the search would never advance.
std::size_t count_non_overlapping(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// What every piece of a cut turn repeats: stamp, space, bold name, colon
// and space; or, without a usable bold name, the stamp and the character
// after it (taken whole when it is not ASCII, so the prefix ends on a
// character boundary); nothing for an unstamped turn.
std::string_view turn_prefix(std::string_view turn) {
  // For "[00:01:02] **Anna**: hi" the closing "**: " is found at 17 with one "**" before it, so
  // the prefix is the first 21 bytes, up to the space before "hi". More than one "**" before that
  // point means the match is not a simple bold name.
  if (!is_stamped_line(first_line(turn))) return {};
  if (const std::size_t colon = turn.find("**: ");
      colon != std::string_view::npos && count_non_overlapping(turn.substr(0, colon), "**") == 1) {
    return turn.substr(0, colon + 4);
  }
  // The stamp is 10 bytes long, and is_stamped_line has made sure that at least one more byte
  // follows it on the line.
  std::size_t end = 10;
  detail::next_char(turn, end);
  return turn.substr(0, end);
}

struct Word {
  std::string_view text;
  CharCounts counts;
};

std::vector<Word> split_words(std::string_view text) {
  std::vector<Word> words;
  std::size_t start = 0;
  CharCounts counts;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    const char32_t c = detail::next_char(text, at);
    if (detail::is_white_space(c)) {
      // A run of white space gives no empty words. The words are views into the text, which must
      // outlive them.
      if (here > start) words.push_back({text.substr(start, here - start), counts});
      start = at;
      counts = {};
    } else {
      counts.add(c);
    }
  }
  if (text.size() > start) words.push_back({text.substr(start), counts});
  return words;
}

// A word dearer than the line room becomes chunks of whole characters, each
// within the room (a single character may still exceed it).
void chunk_word(const Word& word, std::uint64_t line_room, std::vector<Word>& out) {
  std::size_t start = 0;
  CharCounts chunk;
  for (std::size_t at = 0; at < word.text.size();) {
    const std::size_t here = at;
    const char32_t c = detail::next_char(word.text, at);
    CharCounts grown = chunk;
    grown.add(c);
    // The first character of a chunk is accepted whatever it costs, so no chunk is empty. With a
    // room of 50, a word of 200 ordinary characters splits into 147, which cost 50, and the
    // remaining 53.
    if (here > start && grown.estimate() > line_room) {
      out.push_back({word.text.substr(start, here - start), chunk});
      start = here;
      chunk = {};
      chunk.add(c);
    } else {
      chunk = grown;
    }
  }
  if (word.text.size() > start) out.push_back({word.text.substr(start), chunk});
}

std::vector<std::string> cut_turn(std::string_view turn, std::uint64_t budget) {
  const std::string_view prefix = turn_prefix(turn);
  const std::uint64_t prefix_cost = saturating_add(estimate_tokens(prefix), 1);
  // The 21-character prefix above costs 8, plus 1, so a budget of 100 leaves 91 for text. The
  // floor of 50 keeps a long prefix or a small budget from shrinking pieces to almost nothing.
  const std::uint64_t line_room = std::max<std::uint64_t>(budget > prefix_cost ? budget - prefix_cost : 0, 50);

  std::vector<Word> words;
  for (const Word& word : split_words(turn.substr(prefix.size()))) {
    if (word.counts.estimate() > line_room) {
      chunk_word(word, line_room, words);
    } else {
      words.push_back(word);
    }
  }

  std::vector<std::string> pieces;
  std::string line;
  CharCounts line_counts;
  const auto emit = [&] { pieces.push_back(std::string(prefix) + line); };
  for (const Word& word : words) {
    // Adds the rounded costs of line and word plus one for the space: with a room of 50, a line
    // costing 40 and a word costing 10 make 51, so the word starts a new piece.
    if (!line.empty() &&
        saturating_add(saturating_add(line_counts.estimate(), 1), word.counts.estimate()) > line_room) {
      emit();
      line.assign(word.text);
      line_counts = word.counts;
    } else if (line.empty()) {
      line.assign(word.text);
      line_counts = word.counts;
    } else {
      line.push_back(' ');
      line.append(word.text);
      line_counts.add(U' ');
      line_counts.add(word.counts);
    }
  }
  // Emits the last, unfilled line. A turn with nothing but white space after its prefix yields no
  // pieces.
  if (!line.empty()) emit();
  return pieces;
}

}  // namespace

std::uint64_t estimate_tokens(std::string_view text) { return count_chars(text).estimate(); }

bool is_stamped_line(std::string_view line) {
  // Needs a byte after the 10-byte stamp, so a bare "[00:01:02]" does not count. The digits are
  // not range-checked, and an indented stamp is not recognised.
  if (line.size() < 11) return false;
  return line[0] == '[' && is_digit(line[1]) && is_digit(line[2]) && line[3] == ':' && is_digit(line[4]) &&
         is_digit(line[5]) && line[6] == ':' && is_digit(line[7]) && is_digit(line[8]) && line[9] == ']';
}

std::vector<std::string> split_transcript_lines(std::string_view transcript) {
  std::vector<std::string> turns;
  std::size_t start = 0;
  while (start < transcript.size()) {
    const std::size_t feed = transcript.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? transcript.size() : feed;
    // Trailing white space includes the carriage return of a CRLF line.
    const std::string_view line = detail::trim_white_end(transcript.substr(start, end - start));
    start = feed == std::string_view::npos ? transcript.size() : feed + 1;

    const std::string_view trimmed = detail::trim_white_start(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    // Drops lines wrapped in underscores, such as "_note_". The length test keeps a lone "_",
    // whose one character is both first and last.
    if (trimmed.size() > 1 && trimmed.front() == '_' && trimmed.back() == '_') continue;
    // The first kept line opens a turn even without a stamp, so the other branch always has a turn
    // to extend.
    if (is_stamped_line(line) || turns.empty()) {
      turns.emplace_back(line);
    } else {
      turns.back().push_back('\n');
      turns.back().append(line);
    }
  }
  return turns;
}

std::vector<std::string> split_transcript_windows(std::string_view transcript, std::uint64_t budget) {
  std::vector<std::string> windows;
  std::string current;
  std::uint64_t cost = 0;
  const auto place = [&](std::string_view piece) {
    const std::uint64_t weight = saturating_add(estimate_tokens(piece), 1);
    // An empty window takes any piece, so an oversized one gets in and no empty window is stored.
    // With a budget of 100, weights of 60 and 30 share a window at 90, and a following 20 would
    // make 110 and opens the next.
    if (!current.empty() && saturating_add(cost, weight) > budget) {
      windows.push_back(std::move(current));
      current.clear();
      cost = 0;
    }
    if (!current.empty()) current.push_back('\n');
    current.append(piece);
    cost = saturating_add(cost, weight);
  };
  for (const std::string& turn : split_transcript_lines(transcript)) {
    // Strictly less, because place adds 1 for the line feed: a turn of 99 just fills a budget of
    // 100, and one of 100 is cut.
    if (estimate_tokens(turn) < budget) {
      place(turn);
    } else {
      for (const std::string& piece : cut_turn(turn, budget)) place(piece);
    }
  }
  if (!current.empty()) windows.push_back(std::move(current));
  return windows;
}

}  // namespace tavik::summarize
