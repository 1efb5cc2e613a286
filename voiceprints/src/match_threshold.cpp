#include "tavik/voiceprints/match_threshold.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "tavik/base/utf8.h"

namespace tavik::voiceprints {

std::optional<float> parse_threshold(std::string_view text) {
  // from_chars takes no '+' and no hexadecimal without asking; it does take
  // "nan(...)", which is not a number here.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;
  float value = 0.0f;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (at != end) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for f32: the nearest f32 of the f64 value
    // (an infinity or zero), as an ordinary float parse rounds.
    double wide = 0.0;
    const auto [wide_at, wide_error] = std::from_chars(text.data(), end, wide, std::chars_format::general);
    if (wide_at != end) return std::nullopt;
    if (wide_error == std::errc::result_out_of_range) {
      // Beyond f64 too: the sign and the exponent's sign decide.
      const bool negative = text.front() == '-';
      const bool tiny = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
      if (tiny) return negative ? -0.0f : 0.0f;
      return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(wide);
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

float voiceprint_threshold() {
  const char* value = std::getenv("TAVIK_VOICEPRINT_THRESHOLD");
  if (value == nullptr || !base::is_valid_utf8(value)) return DEFAULT_VOICEPRINT_THRESHOLD;
  return parse_threshold(value).value_or(DEFAULT_VOICEPRINT_THRESHOLD);
}

}  // namespace tavik::voiceprints
