#pragma once
// The cosine similarity at which two voices count as the same person,
// shared by regrouping, voiceprint matching and live speaker naming.
//
// Any thread; reads the environment at every call.

#include <optional>
#include <string_view>

namespace tavik::voiceprints {

inline constexpr float DEFAULT_VOICEPRINT_THRESHOLD = 0.62f;

// TAVIK_VOICEPRINT_THRESHOLD parsed as a whole (see parse_threshold), else
// 0.62 (unset, not valid UTF-8, or not a number). A parsed value is not
// clamped: negative values, values above 1, infinities and NaN reach the
// callers.
float voiceprint_threshold();

// A 32-bit float in the usual decimal syntax: an optional sign, digits with
// an optional fraction and exponent, or inf, infinity and nan in any letter
// case. No blanks around it, no hexadecimal form. Values beyond the f32
// range become infinities (or zero when too small).
std::optional<float> parse_threshold(std::string_view text);

}  // namespace tavik::voiceprints
