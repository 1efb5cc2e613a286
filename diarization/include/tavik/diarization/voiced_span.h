#pragma once
// A span of a recorded chunk file turned into something the speaker code
// can use: its speech alone (voiced_span_audio), or its speaker embedding
// (embed_span). Both read 16 kHz chunk files, plain or sealed, through the
// voiceprint engine's WAV range reader; times are whole milliseconds, 16
// samples each.
//
// Thread contract: both only read the file and hold no locks; any thread.
// embed_span runs the model it is given, which the caller holds (and
// locks) for the call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::diarization {

// The speech kept from a span, and its loudness (RMS / 32768, f32).
struct VoicedAudio {
  std::vector<std::int16_t> samples;
  float rms = 0.0f;
};

// The longest span voiced_span_audio reads.
inline constexpr std::uint32_t VOICED_SPAN_MAX_MS = 6000;

// Reads start_ms to start_ms + min(length_ms, 6000) and keeps its speech:
// 20 ms frames whose loudness reaches `gate` are voiced; silence before the
// first and after the last voiced frame is dropped and every pause inside
// is cut to 15 frames (300 ms). Nothing when the read fails or is empty, no
// frame is voiced, voiced frames are under a quarter of the span's frames,
// or the kept audio is quieter than the gate. Never fails otherwise.
std::optional<VoicedAudio> voiced_span_audio(const std::filesystem::path& path, std::uint32_t start_ms,
                                             std::uint32_t length_ms, float gate);

// The longest stretch of a turn or segment that is embedded.
inline constexpr std::uint32_t MAX_EMBED_MS = 8000;

// The speaker embedding (unit length) of start_ms to start_ms + length_ms,
// read whole. Nothing when the read fails, gives under 0.5 s (8000
// samples), is quieter than 0.005, or the model fails.
std::optional<std::vector<float>> embed_span(const std::filesystem::path& path, std::uint32_t start_ms,
                                             std::uint32_t length_ms, voiceprints::EmbeddingModel& model);

}  // namespace tavik::diarization
