/*
 * Walks the session folders one by one, and convert_folder does the work of each. It first decides
 * from the manifest what is needed, then makes the WAV files, then changes the manifest, then
 * removes the old audio. One FolderCounts is shared by the whole walk, so sessions that wait and
 * chunks that do not decode let the others go on and turn into an error at the end.
 */
#include "phone_chunks_migration.h"

#include <fmt/format.h>

#include <vector>

#include "listed_sessions.h"
#include "log_targets.h"
#include "session_sealing.h"
#include "tavik/audio_import/audio_import.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/migrations/background_migrations.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::migrations {

namespace {

namespace fs = std::filesystem;
using foundation::AppError;
using recording::SessionManifest;

constexpr std::string_view IMPORT_PREFIX = "tavik-import-";
constexpr std::string_view IMPORTED_KIND = "imported_file";
constexpr std::string_view PHONE_KIND = "phone_room";
constexpr std::uint32_t WAV_RATE = 16000;

// Carries one finished chunk from the decoding to the manifest update, where index and old name
// together find the chunk again.
struct Conversion {
  std::uint32_t index = 0;
  std::string m4a;  // the relative names
  std::string wav;
};

// The ending is compared as written, so "mic.m4a" converts and "mic.M4A" does not.
bool converts(const recording::ChunkManifest& chunk) {
  const std::string name = chunk.mic_wav_relative.generic_string();
  return name.size() >= 4 && name.ends_with(".m4a") && sync::is_safe_relative_name(name);
}

// A WAV an earlier run left: a regular file of 16 kHz audio with samples.
bool usable_wav(const fs::path& path) {
  std::error_code ec;
  // The status is that of the name itself, so a link to a good WAV does not pass.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const auto audio = transcript::read_wav_tolerant(path);
  return audio && audio->sample_rate == WAV_RATE && !audio->samples.empty();
}

// A manifest that already has a recording kind keeps it, whatever its id.
bool needs_kind(const SessionManifest& m) { return m.session_id.starts_with(IMPORT_PREFIX) && !m.recording_kind; }
bool is_phone(const SessionManifest& m, bool kind_set) { return !kind_set && m.recording_kind == PHONE_KIND; }

// The units differ: rewritten counts manifests, failed counts chunks and waiting counts sessions.
struct FolderCounts {
  std::uint64_t rewritten = 0;
  std::uint64_t failed = 0;
  std::uint64_t waiting = 0;
};

std::expected<void, AppError> convert_folder(const fs::path& folder, FolderCounts& counts) {
  const auto manifest = session_store::read_manifest_or_none(folder);
  // A folder whose manifest is not available is passed over and enters none of the counts.
  if (!manifest) return {};
  const bool set_kind = needs_kind(*manifest);
  const bool phone = is_phone(*manifest, set_kind);
  const bool speaker_fix = phone && manifest->single_local_speaker;
  // The pointers lead into the manifest read above, which stays unchanged until the function
  // returns.
  std::vector<const recording::ChunkManifest*> pending;
  if (phone) {
    for (const auto& chunk : manifest->chunks) {
      if (converts(chunk)) pending.push_back(&chunk);
    }
  }
  // Comes before the busy check, so a session that needs no change is not counted as waiting even
  // while it is being recorded.
  if (!set_kind && !speaker_fix && pending.empty()) return {};
  if (const auto busy = session_busy_reason(folder, *manifest)) {
    TAVIK_LOG_INFO(log_target::MIGRATIONS, "migration: {} waits: {}", folder.string(), *busy);
    ++counts.waiting;
    return {};
  }

  std::vector<Conversion> done;
  for (const recording::ChunkManifest* chunk : pending) {
    const std::string m4a = chunk->mic_wav_relative.generic_string();
    Conversion conversion{chunk->index, m4a, phone_mic_wav_name(m4a)};
    const fs::path wav_path = folder / conversion.wav;
    // A usable WAV skips the decoding but is still added to done. This picks up a run that ended
    // after writing the WAV and before changing the manifest.
    if (!usable_wav(wav_path)) {
      auto decoded = audio_import::decode_audio_file(folder / m4a);
      if (!decoded) {
        TAVIK_LOG_WARN(log_target::MIGRATIONS, "migration: {} {} does not decode: {}", manifest->session_id, m4a,
                       decoded.error().to_string());
        // The other chunks still convert. This one keeps its M4A and its name in the manifest, and
        // is tried again on the next run.
        ++counts.failed;
        continue;
      }
      // Whatever else sits at the WAV's path (a folder, a link, a torn
      // file) is not a recording: it makes way for the decoded audio.
      std::error_code ec;
      const fs::file_status there = fs::symlink_status(wav_path, ec);
      if (fs::is_symlink(there)) {
        fs::remove(wav_path, ec);  // the link, never what it leads to
      } else if (fs::is_directory(there)) {
        fs::remove_all(wav_path, ec);
      }
      if (auto written = transcript::write_wav_file(wav_path, decoded->samples, WAV_RATE); !written) {
        const auto [path, error] = transcript::wav_error_to_io(written.error());
        return std::unexpected(AppError::io(fmt::format("write {}: {}", wav_path.string(), error.to_string())));
      }
    }
    done.push_back(std::move(conversion));
  }
  // Reached with nothing to write when each pending chunk failed to decode and no other change was
  // due.
  if (!set_kind && !speaker_fix && done.empty()) return {};

  auto written = session_store::update_manifest_at(folder, [&](SessionManifest& m) {
    // The kind is set before it is tested, so an import that gets its kind here leaves at the next
    // line with its chunks untouched. Both tests use the manifest passed in, not the one read
    // earlier.
    if (needs_kind(m)) m.recording_kind = std::string(IMPORTED_KIND);
    if (m.recording_kind != PHONE_KIND) return;
    m.single_local_speaker = false;
    for (auto& chunk : m.chunks) {
      for (const Conversion& c : done) {
        if (chunk.index == c.index && chunk.mic_wav_relative.generic_string() == c.m4a) chunk.mic_wav_relative = c.wav;
      }
    }
  });
  if (!written) return std::unexpected(AppError::io(written.error().to_string()));
  ++counts.rewritten;
  // Only now that the manifest names the WAV may the M4A go.
  for (const Conversion& c : done) (void)syncsafe::syncsafe_remove_file(folder / c.m4a);
  return {};
}

}  // namespace

// Cuts at the last slash and drops the file's own name: "a/b/x.m4a" gives "a/b/mic.wav".
std::string phone_mic_wav_name(std::string_view m4a_relative) {
  const auto slash = m4a_relative.rfind('/');
  if (slash == std::string_view::npos) return "mic.wav";
  return std::string(m4a_relative.substr(0, slash)) + "/mic.wav";
}

std::expected<std::uint64_t, AppError> migrate_phone_chunks_to_wav(const fs::path& sessions, std::stop_token stop) {
  const auto folders = TRY(listed_sessions(sessions));
  FolderCounts counts;
  for (const fs::path& folder : folders) {
    if (stop.stop_requested()) return std::unexpected(stopped_error());
    // An error returned here, such as a WAV that cannot be written, ends the walk at once, with
    // the folders already done staying converted.
    TRY(convert_folder(folder, counts));
  }
  // Failed chunks are reported before waiting sessions: with 2 failed and 3 waiting the message
  // speaks of the 2 alone.
  if (counts.failed > 0) {
    return std::unexpected(AppError::config(fmt::format("{} phone chunk(s) did not decode", counts.failed)));
  }
  if (counts.waiting > 0) {
    return std::unexpected(AppError::config(fmt::format("{} session(s) wait for their recording or finalize ({} rewritten)",
                                                        counts.waiting, counts.rewritten)));
  }
  return counts.rewritten;
}

}  // namespace tavik::migrations
