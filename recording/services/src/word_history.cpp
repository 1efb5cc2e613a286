/*
 * Remembers when each word first showed up in interim text and passes that time on to the final
 * words. track_interim_words rebuilds the history from each new interim text; stamp_final_words
 * reads the times and removes the part it has used up. Both reduce words with normalize_word and
 * pair them through align_words, so a change of case or punctuation does not make a word new. The
 * caller owns the WordHistory and has to pass the same one to both.
 */
#include "tavik/recorder_services/word_history.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tavik::recorder_services {
namespace {

// Hyphens and other punctuation are dropped, so "co-op" and "coop" compare equal; the ASCII
// apostrophe is the one exception.
bool keeps(UChar32 c) {
  if (c == U'\'') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const std::int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character (which may be several).
void append_lower(std::string& out, UChar32 c) {
  UChar in[2];
  std::int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, c);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t n = u_strToLower(lowered, 8, in, in_len, "", &status);
  // If the mapping fails, the character is kept as it is instead of being lost.
  if (U_FAILURE(status) || n > 8) {
    char buffer[4];
    std::int32_t at = 0;
    U8_APPEND_UNSAFE(buffer, at, c);
    out.append(buffer, static_cast<std::size_t>(at));
    return;
  }
  for (std::int32_t i = 0; i < n;) {
    UChar32 lc = 0;
    U16_NEXT(lowered, i, n, lc);
    char buffer[4];
    std::int32_t at = 0;
    U8_APPEND_UNSAFE(buffer, at, lc);
    out.append(buffer, static_cast<std::size_t>(at));
  }
}

// Keeps the order, so an index returned by align_words is also valid in history.words.
std::vector<std::string> history_words(const WordHistory& history) {
  std::vector<std::string> out;
  out.reserve(history.words.size());
  for (const auto& entry : history.words) out.push_back(entry.first);
  return out;
}

}  // namespace

// Bytes that are not valid UTF-8 are skipped too. "Don't!" becomes "don't", and a word of
// punctuation alone becomes empty, which callers must expect.
std::string normalize_word(std::string_view word) {
  std::string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  const auto length = static_cast<std::int32_t>(word.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !keeps(c)) continue;
    append_lower(out, c);
  }
  return out;
}

// Gives, for each word, the index of the history entry it pairs with, or nothing. Matched indices
// strictly increase. The cells are 16 bits wide, so the shorter list may hold at most 65535 words.
std::vector<std::optional<std::size_t>> align_words(const std::vector<std::string>& history,
                                                    const std::vector<std::string>& words) {
  const std::size_t n = history.size();
  const std::size_t m = words.size();
  // table[i][j]: length of the longest common subsequence of history[i..]
  // and words[j..]; row and column n, m are zero.
  std::vector<std::uint16_t> table((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return table[i * (m + 1) + j]; };
  // Filled from the end because a cell reads the row below it and the column to its right.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = history[i] == words[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                        : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::vector<std::optional<std::size_t>> matches(m);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n && j < m) {
    if (history[i] == words[j]) {
      matches[j] = i;
      ++i;
      // A word is skipped only if that leads to a strictly longer match; a tie skips the history
      // entry. With history [a, b] and words [b, a] both ways give 1, so a is passed over and b
      // pairs with index 1, leaving the word a unmatched.
      ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      ++j;
    } else {
      ++i;
    }
  }
  return matches;
}

// The new text replaces the whole history, but matched words keep their old time. With hello seen
// at 100 and wrld at 200, "Hello world" at 300 leaves hello at 100 and world at 300.
void track_interim_words(WordHistory& history, std::string_view interim_text, std::int64_t now_ms) {
  std::vector<std::string> words;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(interim_text.data());
  const auto length = static_cast<std::int32_t>(interim_text.size());
  std::int32_t piece_start = 0;
  auto take_piece = [&](std::int32_t end) {
    if (end > piece_start) {
      std::string word = normalize_word(
          interim_text.substr(static_cast<std::size_t>(piece_start), static_cast<std::size_t>(end - piece_start)));
      if (!word.empty()) words.push_back(std::move(word));
    }
  };
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // Malformed bytes do not separate words; they stay in the piece and normalize_word drops them.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      take_piece(at);
      piece_start = i;
    }
  }
  // The last word usually has no white space after it, so it is taken here.
  take_piece(length);
  // An overlong text keeps its latest words.
  if (words.size() > WORD_HISTORY_LIMIT) words.erase(words.begin(), words.end() - WORD_HISTORY_LIMIT);

  const auto matches = align_words(history_words(history), words);
  std::vector<std::pair<std::string, std::int64_t>> next;
  next.reserve(words.size());
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::int64_t seen = matches[k] ? history.words[*matches[k]].second : now_ms;
    next.emplace_back(std::move(words[k]), seen);
  }
  history.words = std::move(next);
}

std::vector<WordEntry> stamp_final_words(WordHistory& history, const std::vector<FinalWord>& words) {
  std::vector<std::string> normalized;
  normalized.reserve(words.size());
  // Empty results are kept, unlike in the interim path, so that index k means the same word in
  // both lists.
  for (const FinalWord& word : words) normalized.push_back(normalize_word(word.text));
  const auto matches = align_words(history_words(history), normalized);

  std::vector<WordEntry> out;
  out.reserve(words.size());
  std::optional<std::size_t> highest;
  for (std::size_t k = 0; k < words.size(); ++k) {
    std::optional<std::int64_t> first_seen;
    if (matches[k]) {
      first_seen = history.words[*matches[k]].second;
      highest = std::max(highest.value_or(0), *matches[k]);
    }
    out.push_back(WordEntry{words[k].text, words[k].start_ms, words[k].end_ms, first_seen});
  }
  // Unmatched entries before the last match go as well: if a, b, c, d are stored and a and c
  // match, only d remains. Without a match the history is left alone.
  if (highest) history.words.erase(history.words.begin(), history.words.begin() + long(*highest + 1));
  return out;
}

}  // namespace tavik::recorder_services
