#include "tavik/library/audio_import.h"

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/audio_import/audio_import.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/commands/dialog_picks.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/note_sessions.h"
#include "tavik/library/session_meta_commands.h"
#include "tavik/library/unicode_text.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_files.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

const json::Record<ImportAudioRequest>& json_record(json::Tag<ImportAudioRequest>) {
  using R = ImportAudioRequest;
  static const json::Record<R> record("ImportAudioRequest",
                                      {
                                          json::field<&R::title>("title").defaulted(),
                                          json::field<&R::notes_md>("notes_md").defaulted(),
                                          json::field<&R::tag_ids>("tag_ids").defaulted(),
                                          json::field<&R::audio_path>("audio_path"),
                                          json::field<&R::expected_speakers>("expected_speakers").defaulted(),
                                      });
  return record;
}

const json::Record<ImportAudioResult>& json_record(json::Tag<ImportAudioResult>) {
  using R = ImportAudioResult;
  static const json::Record<R> record("ImportAudioResult", {
                                                               json::field<&R::session_id>("session_id"),
                                                               json::field<&R::quality_ok>("quality_ok"),
                                                               json::field<&R::quality_note>("quality_note"),
                                                               json::field<&R::duration_secs>("duration_secs"),
                                                           });
  return record;
}

namespace {

constexpr const char* SYSTEM_WAV = "chunks/0001/system.wav";

// Removes what a failed import made, so the library never shows half a
// session and a retry makes exactly one.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path folder) : m_folder(std::move(folder)) {}
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  ~FolderGuard() {
    if (m_folder.empty()) return;
    if (auto removed = syncsafe::syncsafe_remove_dir_all(m_folder); !removed) {
      TAVIK_LOG_WARN(log_target::IMPORT, "the folder of a failed import could not be removed: {}",
                     removed.error().to_string());
    }
  }
  void keep() { m_folder.clear(); }

 private:
  fs::path m_folder;
};

// The title an import without one is known by, as the page names it while it
// is transcribed: the file's name without its extension, on one line (a line
// break in the name one space): the Markdown export writes it as its heading.
std::string title_of_file(const fs::path& audio_path) {
  return on_one_line(base::utf8_lossy(audio_path.filename().stem().string()));
}

recording::SessionManifest imported_manifest(const std::string& id, std::int64_t now, float duration_secs,
                                             const ImportAudioRequest& request, bool with_notes) {
  recording::SessionManifest manifest;
  manifest.session_id = id;
  manifest.created_at_unix_seconds = now;
  manifest.sample_rate = 16000;
  manifest.channels = 1;
  manifest.aec_mode = recording::AecMode::Disabled;
  manifest.meeting_id = recording::new_meeting_id();
  manifest.title = base::keep_if_not_blank(request.title);
  if (!manifest.title) manifest.title = base::keep_if_not_blank(title_of_file(request.audio_path));
  manifest.tag_ids = request.tag_ids;
  if (with_notes) manifest.notes_md_relative = fs::path("notes.md");
  if (request.expected_speakers.value_or(0) > 0) manifest.expected_speakers = request.expected_speakers;
  manifest.single_local_speaker = true;
  manifest.recording_kind = "imported_file";

  recording::ChunkManifest chunk;
  chunk.index = 1;
  chunk.started_at_unix_seconds = now;
  chunk.duration_seconds = static_cast<std::uint64_t>(std::max(duration_secs, 1.0f));
  chunk.ended_at_unix_seconds = now + static_cast<std::int64_t>(*chunk.duration_seconds);
  // The import has no microphone track: no file name stands for one.
  chunk.system_wav_relative = fs::path(SYSTEM_WAV);
  chunk.mic_voice_processed = false;
  manifest.chunks.push_back(std::move(chunk));
  return manifest;
}

// Streams the decoded audio into the session's system track. Errors are
// the command's: Config "import audio: ..." for the source, Io "write
// wav: ..." for the track.
std::expected<audio_import::ImportedAudio, AppError> write_imported_track(const fs::path& source,
                                                                          const fs::path& track) {
  auto writer = session_store::create_session_audio_file_locked(
      track, sealfile::WavSpec{.sample_rate = 16000, .channels = 1, .bits_per_sample = 16});
  if (!writer) return std::unexpected(AppError::io(fmt::format("write wav: {}", writer.error().to_string())));
  std::optional<base::IoError> write_error;
  auto imported = audio_import::stream_audio_file(
      source, [&](std::span<const std::int16_t> samples) -> audio_import::ImportResult<void> {
        const auto bytes = std::as_bytes(samples);
        auto written = writer->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (written) return {};
        write_error = written.error();
        return std::unexpected(audio_import::ImportError::io(written.error()));
      });
  if (write_error) return std::unexpected(AppError::io(fmt::format("write wav: {}", write_error->to_string())));
  // A file that decodes to no samples is still imported, with the verdict
  // "empty audio", no length and an empty track; the page shows the verdict.
  if (!imported && imported.error().kind() == audio_import::ImportError::Kind::NoAudio) {
    imported = audio_import::ImportedAudio{.samples = {}, .quality_note = "empty audio", .duration_secs = 0.0f,
                                           .quality_ok = false};
  }
  if (!imported) return std::unexpected(AppError::config(fmt::format("import audio: {}", imported.error().to_string())));
  auto file = std::move(*writer).finish();
  if (file) {
    if (auto synced = file->sync(); !synced) file = std::unexpected(synced.error());
  }
  if (!file) return std::unexpected(AppError::io(fmt::format("write wav: {}", file.error().to_string())));
  return std::move(*imported);
}

}  // namespace

std::expected<ImportAudioResult, AppError> import_audio_meeting(const foundation::AppState& state,
                                                                commands::DialogPicks& picks,
                                                                const ImportAudioRequest& request) {
  if (!sealfile::has_content_key()) return std::unexpected(AppError::vault_locked());
  TRY(commands::verify_picked_audio(picks, request.audio_path));

  const std::int64_t now = session_store::now_unix_seconds();
  std::string id = TRY(create_unique_session_folder(state, "tavik-import-", now));
  const fs::path folder = foundation::session_dir(state.profile_dir(), id);
  FolderGuard guard(folder);

  if (auto made = syncsafe::syncsafe_create_dir_all(folder / "chunks" / "0001"); !made) {
    return std::unexpected(AppError::io(fmt::format("mkdir chunk: {}", made.error().to_string())));
  }
  auto audio = TRY(write_imported_track(request.audio_path, folder / SYSTEM_WAV));
  const bool with_notes = !is_blank(request.notes_md);
  TRY(write_manifest_for_meta(state, id, imported_manifest(id, now, audio.duration_secs, request, with_notes)));
  // From here the folder is a complete session: a notes.md that cannot be
  // written fails the import but keeps the session with its audio.
  guard.keep();
  if (with_notes) {
    if (auto written = sealfile::write_session_file(folder / "notes.md", request.notes_md); !written) {
      notify_library_changed();
      return std::unexpected(AppError::io(fmt::format("write notes.md: {}", written.error().to_string())));
    }
  }
  commands::forget_picked_audio(picks);
  // A listing taken while the track was being written cached the folder
  // without its manifest; the root's time does not change again.
  notify_library_changed();
  return ImportAudioResult{.session_id = std::move(id),
                           .quality_ok = audio.quality_ok,
                           .quality_note = std::move(audio.quality_note),
                           .duration_secs = audio.duration_secs};
}

}  // namespace tavik::library
