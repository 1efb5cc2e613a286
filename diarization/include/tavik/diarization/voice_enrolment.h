#pragma once
// The speech side of enrolling a session cluster as a voice: up to 30 s of
// the cluster's isolated speech, checked to hold enough speech and (unless
// the user insists) one clear voice, turned into one speaker embedding.
// Nothing is written; the caller stores the embedding as a voice sample.
//
// Thread contract: blocks; takes the speaker-embedding model lock while the
// model is loaded and used. Never the UI thread.

#include <cstdint>
#include <filesystem>

#include "tavik/diarization/diarize_error.h"
#include "tavik/voiceprints/clustering.h"

namespace tavik::diarization {

// The clip length enrolment asks for.
inline constexpr std::uint32_t ENROL_CLIP_MS = 30000;

// The single-voice floor of a voice_match_tolerance percentage: (100 −
// min(tolerance, 100)) / 100.
float enrol_voice_floor(std::uint8_t voice_match_tolerance);

// Errors: those of build_cluster_clip; Config "cluster {id}: not enough
// speech ({n} samples) to enroll" under one second of speech (an unused
// cluster gives 0); Config "voiceprint model: …"; Config "cluster {id} does
// not read as one clear voice — …" when the clip's windows do not pass
// is_single_voice at the floor (the session's speaker_separation, when its
// manifest gives one, as the split limit) and allow_mixed is false; Config
// "encode: …".
DiarizeResult<voiceprints::Embedding> enrolment_embedding(const std::filesystem::path& folder, std::uint32_t cluster_id,
                                                          float floor, bool allow_mixed);

}  // namespace tavik::diarization
