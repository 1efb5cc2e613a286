/*
 * Builds the input of the finalize benchmarks in two steps: one minute of speech is looped into
 * 16-bit tracks, then those tracks are written as sealed chunk files with a manifest that
 * describes them. The two steps share a layout: the microphone of a chunk sits at an even position
 * and its system side right after it. Failed writes throw, since a benchmark cannot go on without
 * its input.
 */
#include "sealed_meeting.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "tavik/sealfile/session_files.h"

namespace tavik::bench {

namespace {

void write_sealed_track(const std::filesystem::path& path, const std::vector<std::int16_t>& pcm) {
  auto writer = sealfile::create_session_audio_file(
      path, path, sealfile::WavSpec{.sample_rate = MEETING_RATE, .channels = 1, .bits_per_sample = 16});
  if (!writer) throw std::runtime_error("chunk audio: " + writer.error().to_string());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
  // finish() consumes the writer, and the short circuit skips it when the write has failed.
  if (!writer->write({bytes, pcm.size() * sizeof(std::int16_t)}) || !std::move(*writer).finish()) {
    throw std::runtime_error("chunk audio");
  }
}

}  // namespace

std::vector<std::vector<std::int16_t>> meeting_tracks(const std::vector<float>& minute, std::uint32_t chunks) {
  std::vector<std::vector<std::int16_t>> tracks;
  for (std::uint32_t index = 1; index <= chunks; ++index) {
    for (const std::size_t shift : {std::size_t{0}, std::size_t{30} * MEETING_RATE}) {
      std::vector<std::int16_t> pcm(std::size_t{MEETING_CHUNK_SECONDS} * MEETING_RATE);
      for (std::size_t i = 0; i < pcm.size(); ++i) {
        // The modulo loops the speech: 960,000 samples fill a chunk of 4,800,000 five times.
        // `minute` must not be empty, and its samples must lie within -1..1 to fit 16 bits.
        pcm[i] = static_cast<std::int16_t>(minute[(i + shift) % minute.size()] * 32767.0f);
      }
      tracks.push_back(std::move(pcm));
    }
  }
  return tracks;
}

recording::SessionManifest write_sealed_meeting(const std::filesystem::path& folder,
                                                const std::vector<std::vector<std::int16_t>>& tracks) {
  recording::SessionManifest manifest;
  manifest.session_id = folder.filename().string();
  manifest.created_at_unix_seconds = 1700000000;
  manifest.sample_rate = MEETING_RATE;
  manifest.aec_mode = recording::AecMode::Always;
  // Two tracks make a chunk; an odd one at the end is left out.
  const auto chunks = static_cast<std::uint32_t>(tracks.size() / 2);
  for (std::uint32_t index = 1; index <= chunks; ++index) {
    recording::ChunkManifest chunk;
    chunk.index = index;
    const std::string name = fmt::format("chunks/{:04}", index);
    std::filesystem::create_directories(folder / name);
    chunk.mic_wav_relative = name + "/mic.wav";
    chunk.system_wav_relative = name + "/system.wav";
    // Chunks count from 1 but tracks from 0: chunk 3 takes tracks 4 and 5.
    write_sealed_track(folder / chunk.mic_wav_relative, tracks[2 * (index - 1)]);
    write_sealed_track(folder / chunk.system_wav_relative, tracks[2 * (index - 1) + 1]);
    chunk.started_at_unix_seconds = manifest.created_at_unix_seconds + (index - 1) * MEETING_CHUNK_SECONDS;
    chunk.duration_seconds = MEETING_CHUNK_SECONDS;
    chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + MEETING_CHUNK_SECONDS;
    chunk.audio_samples = std::uint64_t{MEETING_CHUNK_SECONDS} * MEETING_RATE;
    manifest.chunks.push_back(std::move(chunk));
  }
  // Written last, once the files it names exist.
  if (!sealfile::write_session_file(folder / "manifest.json", recording::encode_manifest(manifest).value())) {
    throw std::runtime_error("manifest");
  }
  return manifest;
}

}  // namespace tavik::bench
