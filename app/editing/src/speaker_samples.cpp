/*
 * Gives a sample of one cluster's voice, either as its words or as a WAV file built in memory.
 * Both public functions ask for the clip with the same settings and return one half of it; it is
 * built again on each call, and nothing is kept between calls. The samples are written as they
 * come, without resampling, so the clip has to be 16 kHz mono already.
 */
#include "tavik/editing/speaker_samples.h"

#include <span>

#include "speaker_files.h"
#include "tavik/diarization/cluster_clips.h"
#include "tavik/editing/diarize_app_error.h"
#include "tavik/foundation/profile.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/stream_format.h"

namespace tavik::editing {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

constexpr std::uint32_t SAMPLE_RATE = 16000;

std::expected<diarization::ClusterClip, AppError> sample_clip(const fs::path& profile_dir, std::string_view session_id,
                                                              std::uint32_t cluster_id) {
  const fs::path folder = foundation::session_dir(profile_dir, session_id);
  if (!is_session_folder(folder)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
  auto clip = diarization::build_cluster_clip(folder, cluster_id, diarization::SPEAKER_SAMPLE_MS, true);
  if (!clip) return std::unexpected(to_app_error(clip.error()));
  return std::move(*clip);
}

// A 16 kHz mono 16-bit WAV file of the samples: the 44-byte header, then the
// samples little-endian.
std::vector<std::uint8_t> speech_wav_bytes(std::span<const std::int16_t> pcm) {
  // Two bytes per sample: one second, 16000 samples, gives 32000 bytes. The header carries this
  // length, so it has to match what the loop below appends.
  const auto data_length = static_cast<std::uint32_t>(pcm.size() * 2);
  const auto header =
      sealfile::wav_header(sealfile::WavSpec{.sample_rate = SAMPLE_RATE, .channels = 1, .bits_per_sample = 16}, data_length);
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.reserve(header.size() + data_length);
  for (const std::int16_t sample : pcm) {
    // The unsigned type keeps the bit pattern and makes the shift bring in zeros: -2 becomes
    // 0xFFFE and is written as FE, then FF.
    const auto bits = static_cast<std::uint16_t>(sample);
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return out;
}

}  // namespace

std::expected<std::string, AppError> speaker_sample_text(const fs::path& profile_dir, std::string_view session_id,
                                                         std::uint32_t cluster_id) {
  auto clip = sample_clip(profile_dir, session_id, cluster_id);
  if (!clip) return std::unexpected(std::move(clip.error()));
  return std::move(clip->excerpt);
}

std::expected<std::vector<std::uint8_t>, AppError> speaker_sample_audio_wav(const fs::path& profile_dir,
                                                                            std::string_view session_id,
                                                                            std::uint32_t cluster_id) {
  auto clip = sample_clip(profile_dir, session_id, cluster_id);
  if (!clip) return std::unexpected(std::move(clip.error()));
  // Only the audio needs samples; speaker_sample_text returns the excerpt of such a clip as it is.
  if (clip->pcm.empty()) return std::unexpected(AppError::config("No clear audio for this voice."));
  return speech_wav_bytes(clip->pcm);
}


}  // namespace tavik::editing
