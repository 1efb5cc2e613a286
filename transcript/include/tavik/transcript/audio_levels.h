#pragma once
// Levels of 16-bit audio in dBFS relative to 32767, as the transcript
// rules measure them: a silent or empty span counts as −120 dBFS.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>

#include "tavik/transcript/wav_audio.h"

namespace tavik::transcript {

inline constexpr float SILENT_DBFS = -120.0f;

// 20·log10(peak / 32767) in single precision (the magnitude of −32768
// counts as 32768); −120 for an empty or all-zero span.
float peak_level_dbfs(std::span<const std::int16_t> samples);

// 20·log10(rms / 32767) computed in double precision; none for an empty
// span or an RMS below 1e-9.
std::optional<float> rms_level_dbfs(std::span<const std::int16_t> samples);

// The sample index of a time: rate × ms / 1000, in 64-bit arithmetic.
std::uint64_t sample_index(std::uint32_t sample_rate, std::uint64_t ms);

// The samples of [from_ms, to_ms), the end capped at the audio's end;
// empty when the span is empty or lies past the end.
std::span<const std::int16_t> span_samples(const WavAudio& audio, std::uint64_t from_ms, std::uint64_t to_ms);

// The RMS level of [from_ms, to_ms), −120 when the span is empty or silent.
float span_level_dbfs(const WavAudio& audio, std::uint64_t from_ms, std::uint64_t to_ms);

}  // namespace tavik::transcript
