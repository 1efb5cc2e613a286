#pragma once
// Speaker embeddings: a stretch of speech through the filter-bank features
// (fbank.h) and the speaker-embedding model, reduced to 256 values of unit
// length that point in nearly the same direction for the same voice.
// Compare two with dot_product (clustering.h).
//
// Thread contract: borrows the model for the call; the caller makes sure
// no other thread uses the same model meanwhile (voiceprint_models.h).
// Keeps nothing between calls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tavik/voiceprints/voiceprint_error.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::voiceprints {

inline constexpr std::size_t EMBEDDING_DIM = 256;

// 16 kHz mono 16-bit PCM, the whole input in one model run (neither split
// nor capped). Errors: Decode "encode_pcm: empty input", "encode_pcm: too
// little audio to form a frame" (under 400 samples), "no output tensor",
// "unexpected output len {W} (expected multiple of 256)"; Runtime with ONNX
// Runtime's text when the run fails or its first output is not f32. An
// output of several 256-value blocks is averaged block by block; an
// all-zero output stays all zeros.
VoiceprintResult<std::vector<float>> encode_embedding(EmbeddingModel& model, std::span<const std::int16_t> pcm);

// The same for samples in [−1, 1]: each is multiplied by 32768, clamped to
// the 16-bit range and truncated toward zero first.
VoiceprintResult<std::vector<float>> encode_embedding_f32(EmbeddingModel& model, std::span<const float> samples);

}  // namespace tavik::voiceprints
