#pragma once
// The speaker count an offline diarization pass aims for: the count the
// caller asks for, else the one TAVIK_DIARIZE_SPEAKERS sets for testing and
// tuning. Every bad value simply leaves the count unset; nothing is logged.
//
// Thread contract: any thread; reads the process environment.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::voiceprints {

inline constexpr std::string_view DIARIZE_SPEAKERS_ENV = "TAVIK_DIARIZE_SPEAKERS";

// A requested count above 0 wins without reading the environment; 0 or none
// falls back to the variable. None when the variable is unset, not UTF-8,
// not a plain decimal number (at most one leading "+", digits only, no
// white space), above the largest 64-bit value, or 0.
std::optional<std::uint64_t> read_diarize_speakers_env(std::optional<std::uint32_t> requested);

// The variable's rule on a given text.
std::optional<std::uint64_t> parse_diarize_speakers(std::string_view text);

}  // namespace tavik::voiceprints
