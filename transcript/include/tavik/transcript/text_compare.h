#pragma once
// Comparing words and texts by their normalised forms: the key of one word
// for matching overlapping decodes and repeated lead-ins, and a similarity
// of two texts by their word pairs for finding the same speech on both
// tracks of a recording.
//
// Letters of every script count: accented and non-Latin letters stay in
// the comparison text (lower-cased), so "Café" compares as one word and a
// Cyrillic or Chinese line is compared by its own words, not as empty.
//
// Pure functions; any thread.

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::transcript {

// The noise tags recognisers emit, removed by normalize_for_comparison in
// this order.
inline constexpr std::array<std::string_view, 7> NOISE_TAGS = {"[blank_audio]", "[silence]", "[music]", "(applause)",
                                                               "(laughter)",    "\u266A",    "\u266B"};

// The comparison key of one word: trimmed, stripped at both ends of every
// character that is neither a letter nor a digit (inner ones such as the
// apostrophe of "don't" stay), then lower-cased.
std::string normalize_word(std::string_view word);

// The text lower-cased, its noise tags removed, every character other than
// a letter, a digit, a combining mark or white space replaced by a space,
// and its words joined with single spaces.
std::string normalize_for_comparison(std::string_view text);

// The key under which texts compare ignoring case, in every script: the
// text with Unicode's full case folding applied ("Straße" and "STRASSE",
// "ΣΟΦΙΑ" and "σοφια" give one key each).
std::string caseless_key(std::string_view text);

using WordPair = std::pair<std::string, std::string>;
// The set of pairs of consecutive words; empty for fewer than two words.
std::set<WordPair> word_pairs(const std::vector<std::string>& words);
std::set<WordPair> word_pairs(const std::vector<std::string_view>& words);

// Jaccard similarity in [0, 1] of the two texts' word-pair sets (or word
// sets when either side has a single word) after normalize_for_comparison;
// 0 when either side normalises to nothing.
float text_similarity(std::string_view a, std::string_view b);

}  // namespace tavik::transcript
