/*
 * Rebuilds chunk audio for a session whose manifest names no chunk file still on disk, by decoding
 * meeting.opus into one chunk that spans the whole meeting. The WAV files are written first and
 * the manifest is changed last, so a failure on the way leaves the manifest as it was. The result
 * is true only after a rebuild, and false when there is no manifest, some chunk audio is left or
 * the archive is missing.
 */
#include "tavik/finalize/archive_rehydrate.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "file_checks.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/compress/ogg_opus.h"
#include "tavik/finalize/transcribe_pass.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/transcript/session_relative_path.h"

namespace tavik::finalize {
namespace {

constexpr std::uint32_t ARCHIVE_RATE = 16000;

// A chunk file named by the manifest is still on disk. A name that would
// leave the session folder names nothing of the session's.
bool chunk_file_exists(const std::filesystem::path& folder, const std::filesystem::path& relative) {
  // An empty path is how a chunk says it has no such track, so it counts as not on disk.
  if (relative.empty() || !transcript::is_session_relative_path(relative.native())) return false;
  return is_file(folder / relative);
}

// One surviving file of one chunk is enough to stop the rebuild, because the rebuild replaces the
// whole chunk list and would drop that chunk's entry.
bool any_chunk_audio_left(const std::filesystem::path& folder, const recording::SessionManifest& manifest) {
  return std::ranges::any_of(manifest.chunks, [&](const recording::ChunkManifest& chunk) {
    return chunk_file_exists(folder, chunk.mic_wav_relative) || chunk_file_exists(folder, chunk.system_wav_relative);
  });
}

}  // namespace

FinalizeResult<bool> rehydrate_chunks_from_archive(const std::filesystem::path& session_folder) {
  const auto manifest = session_store::read_manifest_or_none(session_folder);
  if (!manifest || any_chunk_audio_left(session_folder, *manifest)) return false;
  const std::filesystem::path archive = session_folder / "meeting.opus";
  if (!is_file(archive)) return false;

  auto decoded = compress::decode_ogg_opus(archive);
  if (!decoded) {
    return std::unexpected(FinalizeError::config(fmt::format("decode archive: {}", decoded.error().to_string())));
  }
  std::vector<std::int16_t> mic;
  std::vector<std::int16_t> system;
  // Two channels are split into mic and system. Anything else goes to the mic track whole, and the
  // system track stays empty.
  const bool stereo = decoded->channels == 2;
  if (stereo) {
    std::tie(mic, system) = compress::split_stereo_tracks(decoded->channels, decoded->samples);
  } else {
    mic = std::move(decoded->samples);
  }

  const std::filesystem::path chunk_folder = session_store::chunk_folder_name(session_folder, 1);
  if (auto made = syncsafe::syncsafe_create_dir_all(chunk_folder); !made) {
    return std::unexpected(FinalizeError::io(made.error().to_string()));
  }
  const std::string mic_relative = session_store::chunk_file_relative(1, session_store::MIC_WAV);
  const std::string system_relative = session_store::chunk_file_relative(1, session_store::SYSTEM_WAV);
  TRY(write_wav_16k(session_folder / mic_relative, mic));
  if (stereo) TRY(write_wav_16k(session_folder / system_relative, system));

  // The longer track decides, and the division drops a part second: 40000 samples give 2 seconds.
  const std::uint64_t duration_seconds = std::max(mic.size(), system.size()) / ARCHIVE_RATE;
  auto updated = session_store::update_manifest_at(session_folder, [&](recording::SessionManifest& m) {
    recording::ChunkManifest chunk;
    chunk.index = 1;
    chunk.started_at_unix_seconds = m.created_at_unix_seconds;
    chunk.duration_seconds = duration_seconds;
    chunk.ended_at_unix_seconds = m.created_at_unix_seconds + static_cast<std::int64_t>(duration_seconds);
    chunk.mic_wav_relative = mic_relative;
    chunk.system_wav_relative = stereo ? system_relative : std::string();
    // The old entries name audio that is gone, so they are replaced and not added to.
    m.chunks.clear();
    m.chunks.push_back(std::move(chunk));
  });
  if (!updated) return std::unexpected(FinalizeError::io(updated.error().to_string()));
  TAVIK_LOG_INFO(log_target::PIPELINE, "rehydrated {} from meeting.opus archive", session_folder.string());
  return true;
}

}  // namespace tavik::finalize
