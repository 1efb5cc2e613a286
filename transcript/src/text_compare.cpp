/*
 * Reduces text to comparable forms and scores how alike two texts are. text_similarity normalizes
 * both sides and compares their sets of neighbouring word pairs, or of single words when either
 * side has only one word.
 */
#include "tavik/transcript/text_compare.h"

#include <algorithm>

#include "unicode_text.h"

namespace tavik::transcript {
namespace {

bool keeps_in_comparison(char32_t c) {
  return detail::is_alphanumeric(c) || detail::is_mark(c) || detail::is_white_space(c);
}

template <typename Words>
std::set<WordPair> pairs_of(const Words& words) {
  std::set<WordPair> pairs;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) pairs.emplace(std::string(words[i]), std::string(words[i + 1]));
  return pairs;
}

template <typename T>
float jaccard(const std::set<T>& a, const std::set<T>& b) {
  // Shared items over all distinct items: {a, b, c} and {b, c, d} share 2 of 4, giving 0.5.
  const auto& larger = a.size() >= b.size() ? a : b;
  const auto& smaller = a.size() >= b.size() ? b : a;
  std::size_t shared = 0;
  for (const auto& item : smaller) shared += larger.count(item);
  const std::size_t united = larger.size() + (smaller.size() - shared);
  if (united == 0) return 0.0f;
  return static_cast<float>(shared) / static_cast<float>(united);
}

}  // namespace

std::string caseless_key(std::string_view text) { return detail::fold_case(text); }

// Only the edges are stripped, so "Don't!" becomes "don't".
std::string normalize_word(std::string_view word) {
  return detail::to_lower(detail::trim_non_alphanumeric(detail::trim(word)));
}

std::string normalize_for_comparison(std::string_view text) {
  std::string lowered = detail::to_lower(text);
  // Runs on lowered text, so a tag matches only in lower case, and before the spacing below, which
  // could break a tag apart.
  for (const std::string_view tag : NOISE_TAGS) detail::replace_all(lowered, tag, " ");
  const std::string spaced = detail::space_out_characters(lowered, keeps_in_comparison);
  return detail::join(detail::whitespace_words(spaced), " ");
}

std::set<WordPair> word_pairs(const std::vector<std::string>& words) { return pairs_of(words); }
std::set<WordPair> word_pairs(const std::vector<std::string_view>& words) { return pairs_of(words); }

float text_similarity(std::string_view a, std::string_view b) {
  const std::string na = normalize_for_comparison(a);
  const std::string nb = normalize_for_comparison(b);
  if (na.empty() || nb.empty()) return 0.0f;
  const auto wa = detail::whitespace_words(na);
  const auto wb = detail::whitespace_words(nb);
  // Pairs make word order count: "a b c" and "c b a" score 0. "yes" against "yes please" falls
  // through to single words and scores 0.5.
  if (wa.size() >= 2 && wb.size() >= 2) return jaccard(word_pairs(wa), word_pairs(wb));
  const std::set<std::string_view> sa(wa.begin(), wa.end());
  const std::set<std::string_view> sb(wb.begin(), wb.end());
  return jaccard(sa, sb);
}

}  // namespace tavik::transcript
