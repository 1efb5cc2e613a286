/*
 * Settles the speaker count: a requested number above 0 wins, else the environment variable's text
 * is parsed, and a count of 0 from either source means none.
 */
#include "tavik/voiceprints/diarize_speakers_env.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "tavik/base/utf8.h"

namespace tavik::voiceprints {

std::optional<std::uint64_t> parse_diarize_speakers(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::nullopt;
  // One plus sign is dropped, so "+3" gives 3 while "++3" and " 3" give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars would take a sign of its own; only digits are a count.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits too large for 64 bits end in an error here, not in a wrapped count.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_diarize_speakers_env(std::optional<std::uint32_t> requested) {
  if (requested && *requested > 0) return *requested;
  const char* value = std::getenv(std::string(DIARIZE_SPEAKERS_ENV).c_str());
  if (value == nullptr) return std::nullopt;
  return parse_diarize_speakers(value);
}

}  // namespace tavik::voiceprints
