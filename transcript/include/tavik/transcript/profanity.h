#pragma once
// Masking of common English swear words in transcript texts: a listed
// word, alone or with one of a few endings, keeps its first letter and
// ending and shows an asterisk for each other letter of the listed word
// ("FUCKING" reads "F***ING").
//
// Pure functions; any thread.

#include <array>
#include <string>
#include <string_view>

namespace tavik::transcript {

// Tried in this order; the first entry that applies decides.
inline constexpr std::array<std::string_view, 15> PROFANE_WORDS = {"fuck", "shit",  "damn",  "crap",  "piss",
                                                                   "cunt", "dick",  "cock",  "twat",  "arse",
                                                                   "turd", "bitch", "prick", "shite", "whore"};

// What may follow a listed word inside a masked word.
inline constexpr std::array<std::string_view, 10> PROFANE_SUFFIXES = {"",   "s",  "y",  "es",  "ed",
                                                                      "in", "er", "ty", "ing", "ers"};

// Masks every word of the text (a run of letters); digits, apostrophes,
// hyphens, spaces and punctuation end words and are kept.
std::string mask_profanity(std::string_view text);

// The mask of one word, or the word unchanged.
std::string mask_profane_word(std::string_view word);

}  // namespace tavik::transcript
