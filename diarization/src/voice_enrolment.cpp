/*
 * Builds the voice embedding for one cluster of a session: it cuts a clip, refuses one that is too
 * short, checks that it reads as a single voice and then encodes the whole clip. enrol_voice_floor
 * turns a tolerance in percent into the kind of similarity floor that check takes.
 */
#include "tavik/diarization/voice_enrolment.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "tavik/base/try.h"
#include "tavik/diarization/cluster_clips.h"
#include "tavik/diarization/session_diarization.h"
#include "tavik/diarization/session_documents.h"
#include "tavik/diarization/transcript_speakers.h"
#include "tavik/diarization/voice_cluster_checks.h"
#include "tavik/voiceprints/embedding_encoder.h"

namespace tavik::diarization {

namespace {

constexpr std::size_t MIN_ENROL_SAMPLES = 16000;

}  // namespace

float enrol_voice_floor(std::uint8_t voice_match_tolerance) {
  // A tolerance of 35 gives a floor of 0.65; values above 100 count as 100 and give 0.
  const auto tolerance = static_cast<float>(std::min<std::uint8_t>(voice_match_tolerance, 100));
  return (100.0f - tolerance) / 100.0f;
}

DiarizeResult<voiceprints::Embedding> enrolment_embedding(const std::filesystem::path& folder, std::uint32_t cluster_id,
                                                          float floor, bool allow_mixed) {
  const ClusterClip clip = TRY(build_cluster_clip(folder, cluster_id, ENROL_CLIP_MS, true));
  if (clip.pcm.size() < MIN_ENROL_SAMPLES) {
    return std::unexpected(DiarizeError::config(
        fmt::format("cluster {}: not enough speech ({} samples) to enroll", cluster_id, clip.pcm.size())));
  }
  // Taken once the clip is ready, so cutting it does not hold up other users of the model, and
  // held until return because the check and the encoding both need it.
  const std::lock_guard model_lock(speaker_model_lock());
  auto model = voiceprints::load_embedding_model(false);
  if (!model) return std::unexpected(voiceprint_model_error(model.error()));
  // An unreadable manifest only takes the separation out of the test.
  std::optional<float> separation;
  if (auto manifest = read_session_manifest_document(folder)) separation = manifest->speaker_separation;
  // allow_mixed is tested first, so saving anyway skips the work of embedding the windows as well
  // as the verdict.
  if (!allow_mixed && !is_single_voice(clip_embeddings(clip.pcm, *model), floor, separation)) {
    return std::unexpected(DiarizeError::config(
        fmt::format("cluster {} does not read as one clear voice \u2014 re-diarize this session, or save it anyway if "
                    "you know this is one speaker",
                    cluster_id)));
  }
  auto embedding = voiceprints::encode_embedding(*model, clip.pcm);
  if (!embedding) return std::unexpected(DiarizeError::config("encode: " + embedding.error().to_string()));
  return std::move(*embedding);
}

}  // namespace tavik::diarization
