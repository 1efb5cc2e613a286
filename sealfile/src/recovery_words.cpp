/*
 * Serves the recovery word list, picks random words from it for a new phrase, and maps a typed
 * word back to its list entry. The list is split from the word text on first use and holds views
 * into that text, not copies.
 */
#include "tavik/sealfile/recovery_words.h"

#include <vector>

#include "recovery_word_text.h"
#include "tavik/crypto/random.h"

namespace tavik::sealfile {

namespace {

std::vector<std::string_view> build_list() {
  std::vector<std::string_view> words;
  words.reserve(RECOVERY_WORD_COUNT);
  std::string_view text = detail::RECOVERY_WORD_TEXT;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // With no line feed left, end is npos and substr takes the rest, so a last word without one is
    // kept.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) words.push_back(line);
  }
  return words;
}

// Characters (Unicode scalar values) of UTF-8 text: every byte that is not
// a continuation byte starts one.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

std::span<const std::string_view> recovery_word_list() {
  // A function-local static is initialised once; concurrent first callers
  // wait for it.
  static const std::vector<std::string_view> WORDS = build_list();
  return WORDS;
}

std::optional<std::string_view> resolve_recovery_word(std::string_view typed) {
  const auto words = recovery_word_list();
  // Full matches go first, so a list word that also begins a longer one is not rejected as
  // ambiguous.
  for (std::string_view word : words) {
    if (word == typed) return word;
  }
  if (character_count(typed) < 4) return std::nullopt;
  std::optional<std::string_view> found;
  for (std::string_view word : words) {
    if (!word.starts_with(typed)) continue;
    if (found) return std::nullopt;  // two words begin with it
    found = word;
  }
  return found;
}

std::array<std::string_view, RECOVERY_PHRASE_WORDS> generate_recovery_words() {
  const auto bytes = crypto::random_array<2 * RECOVERY_PHRASE_WORDS>();
  const auto words = recovery_word_list();
  std::array<std::string_view, RECOVERY_PHRASE_WORDS> out;
  for (std::size_t i = 0; i < RECOVERY_PHRASE_WORDS; ++i) {
    // Three bits of one byte above eight of the next give 0 to 2047, evenly spread: bytes 0xFD and
    // 0x02 give 5 * 256 + 2 = 1282.
    const std::size_t position = (std::size_t{bytes[2 * i] & 0x07u} << 8) | bytes[2 * i + 1];
    out[i] = words[position];
  }
  return out;
}

}  // namespace tavik::sealfile
