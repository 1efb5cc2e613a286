/*
 * Builds a session's single meeting audio file from the chunk tracks its manifest lists. Chunks
 * are read in index order, joined into two parallel tracks, levelled, and encoded into a temporary
 * that is then renamed onto the target. A track that is missing or unreadable does not fail the
 * export as long as another one has samples. An encode or rename error does, and the temporary is
 * then removed.
 */
#include "tavik/compress/meeting_export.h"

#include <algorithm>
#include <optional>
#include <string>

#include "tavik/base/log.h"
#include "tavik/compress/meeting_tracks.h"
#include "tavik/compress/ogg_opus.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/writer_temporary.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::compress {
namespace {

using session_store::RecordingError;

constexpr const char* LOG_TARGET = "recording::recorder";

struct Track {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 0;
};

bool is_file(const std::filesystem::path& path) {
  // The error_code overload keeps a failed lookup from throwing; it reads as no file.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Reads a track file; a missing file is simply absent, a file that exists
// but cannot be read is absent with a warning.
std::optional<Track> read_track(const std::filesystem::path& session_folder, const std::filesystem::path& path,
                                std::uint32_t chunk_index) {
  if (!is_file(path)) return std::nullopt;
  auto read = transcript::read_wav_tolerant(path);
  if (!read) {
    TAVIK_LOG_WARN(LOG_TARGET, "meeting.opus for {}: chunk {}: {} cannot be read: {}", session_folder.string(),
                   chunk_index, path.string(), read.error().to_string());
    return std::nullopt;
  }
  return Track{std::move(read->samples), read->sample_rate};
}

// The chunk's microphone track: denoised, else echo-cancelled, else raw.
std::optional<Track> read_mic_track(const std::filesystem::path& folder, const recording::ChunkManifest& chunk) {
  // Falls through when a path is unset or its file is missing or unreadable, so a broken denoised
  // file still leaves the echo-cancelled or raw one to use.
  for (const auto* relative : {&chunk.mic_dn_wav_relative, &chunk.mic_aec_wav_relative}) {
    if (!*relative) continue;
    if (auto track = read_track(folder, session_store::resolve_session_path(folder, **relative), chunk.index)) {
      return track;
    }
  }
  return read_track(folder, session_store::resolve_session_path(folder, chunk.mic_wav_relative), chunk.index);
}

}  // namespace

session_store::RecordingResult<std::uint64_t> export_meeting_opus(const std::filesystem::path& session_folder,
                                                                  const recording::SessionManifest& manifest,
                                                                  std::uint32_t bitrate_kbps) {
  // A manifest without a recording kind compares unequal too, so it is exported in stereo.
  const bool stereo = manifest.recording_kind != std::optional<std::string>("phone_room");
  std::vector<const recording::ChunkManifest*> chunks;
  for (const auto& chunk : manifest.chunks) chunks.push_back(&chunk);
  // Stable, so chunks that share an index keep the manifest's order.
  std::stable_sort(chunks.begin(), chunks.end(), [](const auto* a, const auto* b) { return a->index < b->index; });

  MeetingTracks tracks;
  std::optional<std::uint32_t> rate;
  for (const recording::ChunkManifest* chunk : chunks) {
    std::optional<Track> mic = read_mic_track(session_folder, *chunk);
    std::optional<Track> system;
    if (stereo && !chunk->system_wav_relative.empty()) {
      system =
          read_track(session_folder, session_store::resolve_session_path(session_folder, chunk->system_wav_relative),
                     chunk->index);
    }
    // A chunk with neither track adds no silence: the next chunk's audio follows straight on.
    if (!mic && !system) continue;
    rate = mic ? mic->sample_rate : system->sample_rate;
    tracks.append_chunk(mic ? &mic->samples : nullptr, system ? &system->samples : nullptr);
  }
  if (!rate || tracks.empty()) return std::unexpected(RecordingError::session_dir_not_found(session_folder));

  const std::vector<std::int16_t> samples = levelled_meeting_samples(tracks, stereo);
  // Frees both tracks before the encode, which needs only the levelled copy.
  tracks = {};
  const std::filesystem::path target = session_folder / session_store::MEETING_AUDIO_FILE;
  // The name every writer's temporary has; held, so that no sweep takes it
  // and the quit removes it.
  syncsafe::WriterTemporary held(target);
  const std::filesystem::path& temporary = held.path();
  const auto discard_temporary = [&] {
    // The encode can fail before the file exists, hence the check.
    if (is_file(temporary)) (void)syncsafe::syncsafe_remove_file(temporary);
  };

  auto size = encode_ogg_opus(samples, stereo ? 2 : 1, *rate, bitrate_kbps, temporary, target);
  if (!size) {
    discard_temporary();
    return std::unexpected(std::move(size.error()));
  }
  // The lock lives only as long as this lambda, so it covers the rename and is gone before the
  // cleanup below. encode_ogg_opus takes the same lock for itself while it creates the file.
  auto renamed = [&] {
    const auto lock = sealfile::lock_session_file(target);
    return held.place([&] { return syncsafe::syncsafe_rename(temporary, target); });
  }();
  if (!renamed) {
    discard_temporary();
    return std::unexpected(RecordingError::io(target, renamed.error()));
  }
  return *size;
}

}  // namespace tavik::compress
