#pragma once
// The token sets the fold compares, and their compact form: a merge names
// each distinct token of its list by a small number, so an item's token set
// is a short list of numbers.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "unicode_chars.h"

namespace tavik::summarize::detail {

// Scripts written without spaces between words: their words are compared
// by character bigrams. Hangul is written with spaces and is not here.
inline bool is_dense_token_char(char32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2A6DF);
}

// Calls `take` with every token of a match key, duplicates included. Each
// token is a piece of the key itself.
template <class Take>
void for_each_token(std::string_view key, Take&& take) {
  std::size_t start = 0;
  while (start < key.size()) {
    std::size_t end = key.find(' ', start);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view piece = key.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    bool dense = false;
    std::size_t chars = 0;
    for (std::size_t at = 0; at < piece.size(); ++chars) {
      if (is_dense_token_char(next_char(piece, at))) dense = true;
    }
    if (!dense || chars == 1) {
      take(piece);
      continue;
    }
    // Bigrams: characters i and i+1, over the whole piece.
    std::size_t first = 0;
    std::size_t second = 0;
    next_char(piece, second);
    while (second < piece.size()) {
      std::size_t third = second;
      next_char(piece, third);
      take(piece.substr(first, third - first));
      first = second;
      second = third;
    }
  }
}

// Numbers the tokens of one list in order of first appearance.
class TokenInterner {
 public:
  // The key's distinct tokens, ascending.
  std::vector<std::uint32_t> ids_of_key(std::string_view key);
  std::size_t size() const { return m_ids.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> m_ids;
};

// The near-duplicate rule from how many tokens two sets of these sizes
// share: one holds the other, or they share at least 0.6 of their union.
// Sets that share nothing (an empty one among them) never match.
inline bool near_duplicate_by_count(std::size_t shared, std::size_t a, std::size_t b) {
  if (shared == 0) return false;
  if (shared == a || shared == b) return true;
  return static_cast<double>(shared) / static_cast<double>(a + b - shared) >= 0.6;
}

// The rule on two sorted distinct token lists.
template <class T>
bool near_duplicate_sorted(const std::vector<T>& a, const std::vector<T>& b) {
  std::size_t shared = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return near_duplicate_by_count(shared, a.size(), b.size());
}

}  // namespace tavik::summarize::detail
