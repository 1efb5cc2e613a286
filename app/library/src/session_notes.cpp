/*
 * Loads and saves the notes of a session as a markdown file in its folder, and keeps the
 * manifest's reference to that file in step. A save names the file in the manifest first, then
 * writes it, and takes the name back if the write fails and no file exists.
 */
#include "tavik/library/session_notes.h"

#include "tavik/foundation/profile.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/session_meta_commands.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {
constexpr std::string_view NOTES_FILE = "notes.md";
}

fs::path session_notes_path(const foundation::AppState& state, std::string_view session_id) {
  return foundation::session_dir(state.profile_dir(), session_id) / NOTES_FILE;
}

std::expected<std::string, AppError> session_notes_load(const foundation::AppState& state,
                                                        std::string_view session_id) {
  const fs::path path = session_notes_path(state, session_id);
  // Tested before the read, so locked notes are reported as locked and not as empty.
  if (!sealfile::has_content_key() && !sealfile::session_key_for_folder(path.parent_path())) {
    return std::unexpected(AppError::vault_locked());
  }
  auto text = sealfile::read_session_file_text(path);
  if (text) return std::move(*text);
  // A session without notes yet loads as an empty text; other read errors are passed on.
  if (text.error().is(std::errc::no_such_file_or_directory)) return std::string();
  return std::unexpected(foundation::io_error_from(text.error()));
}

std::expected<void, AppError> session_notes_save(const foundation::AppState& state, std::string_view session_id,
                                                 std::string_view markdown) {
  const fs::path path = session_notes_path(state, session_id);
  const recording::SessionManifest manifest = TRY(read_manifest_for_meta(state, session_id));
  // Remembers whether this save is the one that adds the reference, because only then may a failed
  // write take it back.
  const bool names_notes = !manifest.notes_md_relative.has_value();
  if (names_notes) {
    TRY(update_manifest_for_meta(state, session_id, [](recording::SessionManifest& m) {
      // Tested again because the manifest handed to the change need not be the copy read above.
      if (!m.notes_md_relative) m.notes_md_relative = fs::path(NOTES_FILE);
    }));
  }
  if (auto written = sealfile::write_session_file(path, markdown); !written) {
    // The manifest must not name notes that were never written.
    if (names_notes && !is_file(path)) {
      (void)update_manifest_for_meta(state, session_id, [](recording::SessionManifest& m) {
        // Clears the reference only while it still names this file.
        if (m.notes_md_relative == fs::path(NOTES_FILE)) m.notes_md_relative.reset();
      });
    }
    return std::unexpected(foundation::io_error_from(written.error()));
  }
  return {};
}

}  // namespace tavik::library
