/*
 * Lowers the capital a transcriber puts on the first word of a piece of text when the piece goes
 * on with an unfinished sentence. The state carries two things from call to call: the words known
 * to be written with a capital, and whether the last visible text ended a sentence. It is seeded
 * from hints and then passed through apply_casing once per text, in spoken order, because each
 * result decides how the next text is treated.
 */
#include "tavik/transcript/casing.h"

#include <algorithm>
#include <array>

#include "unicode_text.h"

namespace tavik::transcript {
namespace {

constexpr std::array<char32_t, 8> CLOSERS = {U'"', U'\'', U')', U']', U'}', U'\u00BB', U'\u2019', U'\u201D'};
constexpr std::array<char32_t, 5> TERMINATORS = {U'.', U'!', U'?', U':', U'\u2026'};

bool is_key_character(char32_t c) { return detail::is_alphanumeric(c) || c == U'\''; }

std::string_view trim_end_non_key(std::string_view word) {
  while (!word.empty()) {
    std::size_t start = 0;
    if (is_key_character(detail::decode_before(word, word.size(), start))) break;
    word.remove_suffix(word.size() - start);
  }
  return word;
}

bool starts_uppercase(std::string_view word) {
  if (word.empty()) return false;
  std::size_t next = 0;
  return detail::is_uppercase(detail::decode_at(word, 0, next));
}

// Every letter after the first character is lower-case; other characters
// (digits, apostrophes, punctuation) do not count.
bool rest_is_lowercase(std::string_view word) {
  std::size_t at = 0;
  detail::decode_at(word, 0, at);
  while (at < word.size()) {
    std::size_t next = 0;
    const char32_t c = detail::decode_at(word, at, next);
    if (detail::is_alphabetic(c) && !detail::is_lowercase(c)) return false;
    at = next;
  }
  return true;
}

}  // namespace

// Strips what is neither alphanumeric nor an apostrophe from both ends, so that "(Anna," and
// "Anna" share the key "Anna"; letter case is kept.
std::string casing_key(std::string_view word) {
  while (!word.empty()) {
    std::size_t next = 0;
    if (is_key_character(detail::decode_at(word, 0, next))) break;
    word.remove_prefix(next);
  }
  return std::string(trim_end_non_key(word));
}

bool is_pronoun_i(std::string_view word) {
  const std::string_view core = trim_end_non_key(word);
  return core == "I" || core.starts_with("I'");
}

// Walks back over closing quotes and brackets to the character before them: 'stop.")' ends a
// sentence, 'stop")' does not. Empty text and text of closers alone give false.
bool closes_sentence(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = 0;
    const char32_t c = detail::decode_before(text, end, start);
    if (std::find(CLOSERS.begin(), CLOSERS.end(), c) == CLOSERS.end()) {
      return std::find(TERMINATORS.begin(), TERMINATORS.end(), c) != TERMINATORS.end();
    }
    end = start;
  }
  return false;
}

CasingState new_casing_state(const std::vector<std::string>& hints) {
  CasingState state;
  for (const std::string& hint : hints) {
    for (const std::string_view word : detail::whitespace_words(hint)) {
      if (starts_uppercase(word)) state.known_words.insert(casing_key(word));
    }
  }
  return state;
}

std::string apply_casing(CasingState& state, std::string_view text) {
  const auto words = detail::whitespace_words(text);
  // A name capitalised later in the same text protects the first word too,
  // so learning comes before the decision.
  for (std::size_t i = 1; i < words.size(); ++i) {
    // A capital right after a sentence end proves nothing about the word, so only capitals in
    // mid-sentence are learned.
    if (!closes_sentence(words[i - 1]) && starts_uppercase(words[i]) && !is_pronoun_i(words[i])) {
      state.known_words.insert(casing_key(words[i]));
    }
  }

  std::string result(text);
  if (state.has_previous && !state.previous_ended_sentence && !words.empty()) {
    const std::string_view first = words.front();
    // A word with a further capital, such as "NASA", is left as it is. After "and then we", the
    // text "Went home" becomes "went home", unless "Went" is a known word.
    if (starts_uppercase(first) && rest_is_lowercase(first) && !is_pronoun_i(first) &&
        !state.known_words.contains(casing_key(first))) {
      // The words are views into the text, so the pointer difference is the length of the leading
      // white space, which is kept.
      const auto offset = static_cast<std::size_t>(first.data() - text.data());
      result = std::string(text.substr(0, offset)) + detail::lower_first(text.substr(offset));
    }
  }

  // Text with nothing visible leaves the state alone, so the next text still continues the one
  // before.
  if (detail::has_visible_character(result)) {
    state.has_previous = true;
    state.previous_ended_sentence = closes_sentence(detail::trim_end(result));
  }
  return result;
}

}  // namespace tavik::transcript
