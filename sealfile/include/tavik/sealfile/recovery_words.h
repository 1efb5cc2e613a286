#pragma once
// The recovery word list (the standard BIP39 English list of 2048 words,
// compiled into the program) and the rule that turns one typed word into
// the list word it stands for.
//
// Thread contract: the list is built once, on first use, under a one-time
// guard; afterwards any number of threads read it without a lock.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavik::sealfile {

inline constexpr std::size_t RECOVERY_WORD_COUNT = 2048;
inline constexpr std::size_t RECOVERY_PHRASE_WORDS = 5;

// The 2048 words in list order; each entry views the constant list text.
std::span<const std::string_view> recovery_word_list();

// The list word a typed word stands for: the word itself (exact bytes,
// letter case counts), or, for four or more characters, the one list word
// that begins with it. Nothing otherwise. Allocates nothing.
std::optional<std::string_view> resolve_recovery_word(std::string_view typed);

// The recovery phrase the user meant by the typed text: lower-cased by the
// Unicode default mapping, split at every character that is not Alphabetic
// (spaces, digits, punctuation, line breaks), exactly five words, each
// resolved as above, joined by single spaces in the order typed. Nothing
// when the text has another number of words or a word does not resolve.
std::optional<std::string> normalize_recovery_words(std::string_view typed);

// Five words drawn from the list with the thread's secure generator: word
// i takes the low three bits of random byte 2i-1 as its high bits and byte
// 2i as its low bits (a position 0 to 2047).
std::array<std::string_view, RECOVERY_PHRASE_WORDS> generate_recovery_words();

}  // namespace tavik::sealfile
