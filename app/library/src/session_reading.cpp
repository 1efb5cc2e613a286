/*
 * Builds the JSON that describes one session: its manifest, its markdown transcript when there is
 * one, and flags for the other files in the folder. The checks run in a fixed order, folder, key,
 * manifest, transcript, and the first failure ends the command. Writing starts after all of them
 * have passed.
 */
#include "tavik/library/session_reading.h"

#include <sys/stat.h>

#include "tavik/foundation/profile.h"
#include "tavik/json/writer.h"
#include "tavik/library/session_folders.h"
#include "tavik/recording/manifest_files.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder.
bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::expected<std::string, AppError> read_session_command(const foundation::AppState& state,
                                                          std::string_view session_id,
                                                          std::optional<std::string_view> session_state) {
  const fs::path folder = foundation::session_dir(state.profile_dir(), session_id);
  // Comes before the key test, so an unknown session is reported as not found even while the vault
  // is locked.
  if (!is_folder(folder)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
  if (!sealfile::has_content_key() && !sealfile::session_key_for_folder(folder)) {
    return std::unexpected(AppError::vault_locked());
  }
  auto loaded = recording::read_manifest(folder);
  if (!loaded) return std::unexpected(AppError::recording(loaded.error().message));
  // The manifest reader already puts the chunks in ascending index order; a
  // chunk that repeats an index is numbered after the others rather than
  // dropped, so its audio stays part of the session.
  const recording::SessionManifest& manifest = loaded->manifest;

  std::optional<std::string> transcript_md;
  // A missing transcript becomes null in the JSON. One that exists but cannot be read fails the
  // whole command, so the caller does not mistake it for a session without a transcript.
  if (const fs::path markdown = folder / "transcript.md"; is_file(markdown)) {
    auto text = sealfile::read_session_file_text(markdown);
    if (!text) return std::unexpected(foundation::io_error_from(text.error()));
    transcript_md = std::move(*text);
  }

  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("session_id");
  writer.string(session_id);
  writer.key("manifest_json");
  recording::serialize_session_manifest(manifest, writer);
  writer.key("transcript_md");
  if (transcript_md) {
    writer.string(*transcript_md);
  } else {
    writer.null();
  }
  writer.key("has_dedup");
  writer.boolean(is_file(folder / "transcript.dedup.json"));
  writer.key("has_transcript");
  writer.boolean(is_file(folder / "transcript.json"));
  writer.key("has_summary");
  // This flag stands for summary.md, whereas session_meta_get uses the same key for summary.json.
  writer.boolean(is_file(folder / "summary.md"));
  // Without a state from the caller the member is left out, not written as null.
  if (session_state) {
    writer.key("state");
    writer.string(*session_state);
  }
  writer.end_object();
  auto text = writer.take_result();
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::move(*text);
}

}  // namespace tavik::library
