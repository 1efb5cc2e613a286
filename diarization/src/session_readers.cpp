/*
 * Picks the transcript parts and audio files that belong to one side of a session, microphone or
 * system, and measures how loud speech in a file has to be. Callers pass mic_side and
 * track_on_side turns it into a test on each track. side_chunk_audio joins transcript chunks to
 * manifest entries by chunk index and sends each file name through session_audio_file, so a chunk
 * without a usable file drops out of the list instead of failing the call.
 */
#include "tavik/diarization/session_readers.h"

#include <algorithm>
#include <system_error>

#include "audio_units.h"
#include "tavik/recording/manifest_timeline.h"
#include "tavik/sealfile/session_location.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/voiceprints/wav_range.h"

namespace tavik::diarization {

namespace {

constexpr std::uint32_t FLOOR_READ_MS = 60000;

// Returns a pointer into the manifest, valid while its chunk list is unchanged, or null when no
// chunk has that index. With duplicate indexes the first one wins.
const recording::ChunkManifest* manifest_chunk(const recording::SessionManifest& manifest, std::uint32_t index) {
  const auto found = std::find_if(manifest.chunks.begin(), manifest.chunks.end(),
                                  [&](const recording::ChunkManifest& chunk) { return chunk.index == index; });
  return found == manifest.chunks.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::filesystem::path> session_audio_file(const std::filesystem::path& folder,
                                                        const std::filesystem::path& relative) {
  std::filesystem::path path = session_store::resolve_session_path(folder, relative);
  std::error_code ec;
  // The error_code overload turns a file system error into false, so an unreadable path gives
  // nullopt rather than an exception.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const syncsafe::SessionLocation location{.folder = folder, .relative = relative.string()};
  if (!sealfile::check_within_session_folder(location, path)) return std::nullopt;
  return path;
}

bool track_on_side(transcript::TrackKind kind, bool mic_side) {
  // Any kind other than System counts as the microphone side: for System with mic_side false, true
  // != false holds.
  return (kind == transcript::TrackKind::System) != mic_side;
}

std::set<std::uint32_t> side_speaker_ids(const std::vector<transcript::ChunkTranscript>& chunks, bool mic_side) {
  std::set<std::uint32_t> ids;
  for (const auto& chunk : chunks) {
    for (const auto& track : chunk.tracks) {
      if (!track_on_side(track.track, mic_side)) continue;
      for (const auto& segment : track.segments) {
        if (segment.speaker_id) ids.insert(*segment.speaker_id);
      }
    }
  }
  return ids;
}

std::vector<ChunkAudioSource> side_chunk_audio(const std::vector<transcript::ChunkTranscript>& chunks,
                                               const recording::SessionManifest& manifest,
                                               const std::filesystem::path& folder, bool mic_side) {
  const auto offsets = recording::audio_timeline_offsets(manifest);
  std::vector<ChunkAudioSource> sources;
  for (std::size_t position = 0; position < chunks.size(); ++position) {
    const auto& chunk = chunks[position];
    const bool has_speech = std::any_of(chunk.tracks.begin(), chunk.tracks.end(), [&](const auto& track) {
      return track_on_side(track.track, mic_side) && !track.segments.empty();
    });
    if (!has_speech) continue;
    const recording::ChunkManifest* entry = manifest_chunk(manifest, chunk.chunk_index);
    if (entry == nullptr) continue;
    // value_or returns by value, so the conditional yields a temporary path; the const reference
    // keeps it alive until the end of this loop pass.
    const std::filesystem::path& relative =
        mic_side ? entry->mic_aec_wav_relative.value_or(entry->mic_wav_relative) : entry->system_wav_relative;
    std::optional<std::filesystem::path> path = session_audio_file(folder, relative);
    if (!path) continue;
    const auto offset = offsets.find(chunk.chunk_index);
    sources.push_back({.path = std::move(*path),
                       .position = position,
                       .chunk_index = chunk.chunk_index,
                       .offset_ms = offset == offsets.end() ? 0 : offset->second});
  }
  return sources;
}

// The floor is twice the loudness found a tenth of the way up the sorted frames. With 50 frames
// that is index 5: a value of 0.01 there gives a gate of 0.02.
float wav_speech_floor(const std::filesystem::path& path) {
  const auto samples = voiceprints::read_wav_range(path, 0, FLOOR_READ_MS, FLOOR_READ_MS);
  if (!samples || samples->empty()) return SPEECH_FLOOR_MIN;
  std::vector<float> frames;
  frames.reserve(samples->size() / FRAME_SAMPLES + 1);
  for (std::size_t at = 0; at < samples->size(); at += FRAME_SAMPLES) {
    const std::size_t count = std::min(FRAME_SAMPLES, samples->size() - at);
    frames.push_back(static_cast<float>(loudness(std::span(*samples).subspan(at, count))));
  }
  std::sort(frames.begin(), frames.end());
  const float gate = 2.0f * frames[frames.size() / 10];
  // A gate above the loudest frame would reject the whole file, as with steady sound at one level,
  // so the minimum is used then.
  if (gate <= frames.back()) return std::max(gate, SPEECH_FLOOR_MIN);
  return SPEECH_FLOOR_MIN;
}

}  // namespace tavik::diarization
