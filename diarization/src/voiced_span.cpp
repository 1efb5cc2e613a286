/*
 * Reads a stretch of a WAV file and either trims it to its voiced part or turns it into an
 * embedding. voiced_span_audio judges loudness frame by frame against the caller's gate, while
 * embed_span encodes the stretch untrimmed after a fixed length and loudness test. Both report
 * unreadable, short or quiet audio as an empty result, not as an error.
 */
#include "tavik/diarization/voiced_span.h"

#include <algorithm>

#include "audio_units.h"
#include "tavik/voiceprints/embedding_encoder.h"
#include "tavik/voiceprints/wav_range.h"

namespace tavik::diarization {

namespace {

// A pause keeps at most this many unvoiced frames.
constexpr std::size_t MAX_PAUSE_FRAMES = 15;
constexpr std::size_t EMBED_MIN_SAMPLES = 8000;
constexpr double EMBED_MIN_LOUDNESS = 0.005;

std::optional<std::vector<std::int16_t>> read_span(const std::filesystem::path& path, std::uint32_t start_ms,
                                                   std::uint32_t length_ms) {
  // The end saturates, so a start close to the largest value cannot wrap round to an end before
  // it.
  auto samples = voiceprints::read_wav_range(path, start_ms, saturating_add(start_ms, length_ms), length_ms);
  if (!samples) return std::nullopt;
  return std::move(*samples);
}

}  // namespace

std::optional<VoicedAudio> voiced_span_audio(const std::filesystem::path& path, std::uint32_t start_ms,
                                             std::uint32_t length_ms, float gate) {
  const auto samples = read_span(path, start_ms, std::min(length_ms, VOICED_SPAN_MAX_MS));
  if (!samples || samples->empty()) return std::nullopt;
  const std::span<const std::int16_t> all(*samples);
  // Rounded up, so a remainder shorter than a frame still counts as one; frame() cuts that last
  // one at the end of the samples.
  const std::size_t frame_count = (all.size() + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
  auto frame = [&](std::size_t f) {
    const std::size_t at = f * FRAME_SAMPLES;
    return all.subspan(at, std::min(FRAME_SAMPLES, all.size() - at));
  };
  std::vector<bool> voiced(frame_count);
  std::size_t voiced_count = 0;
  for (std::size_t f = 0; f < frame_count; ++f) {
    voiced[f] = static_cast<float>(loudness(frame(f))) >= gate;
    if (voiced[f]) ++voiced_count;
  }
  if (voiced_count == 0) return std::nullopt;
  // Under a quarter of the frames voiced, in whole numbers.
  if (voiced_count * 4 < frame_count) return std::nullopt;

  // Both searches are sure to hit, since at least one frame is voiced. With 10 frames and the last
  // voiced one at 6, the backward search passes 3 frames and 10 - 1 - 3 gives 6.
  const std::size_t first = static_cast<std::size_t>(std::find(voiced.begin(), voiced.end(), true) - voiced.begin());
  const std::size_t last = frame_count - 1 - static_cast<std::size_t>(
                                                 std::find(voiced.rbegin(), voiced.rend(), true) - voiced.rbegin());
  VoicedAudio out;
  out.samples.reserve(all.size());
  std::size_t pause = 0;
  for (std::size_t f = first; f <= last; ++f) {
    // A pause of 20 frames keeps its first 15 and loses the other 5; the next voiced frame sets
    // the count back to 0.
    pause = voiced[f] ? 0 : pause + 1;
    if (pause > MAX_PAUSE_FRAMES) continue;
    const auto kept = frame(f);
    out.samples.insert(out.samples.end(), kept.begin(), kept.end());
  }
  if (out.samples.empty()) return std::nullopt;
  // Measured over what was kept, pauses included, so a span with enough voiced frames can still
  // fall below the gate here.
  out.rms = static_cast<float>(loudness(out.samples));
  if (out.rms < gate) return std::nullopt;
  return out;
}

std::optional<std::vector<float>> embed_span(const std::filesystem::path& path, std::uint32_t start_ms,
                                             std::uint32_t length_ms, voiceprints::EmbeddingModel& model) {
  const auto samples = read_span(path, start_ms, length_ms);
  if (!samples || samples->size() < EMBED_MIN_SAMPLES) return std::nullopt;
  if (loudness(*samples) < EMBED_MIN_LOUDNESS) return std::nullopt;
  auto embedding = voiceprints::encode_embedding(model, *samples);
  if (!embedding) return std::nullopt;
  return std::move(*embedding);
}

}  // namespace tavik::diarization
