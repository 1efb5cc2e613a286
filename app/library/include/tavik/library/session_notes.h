#pragma once
// A session's Markdown notes, notes.md in its folder: stored exactly as the
// page sent them, sealed when the session's files are sealed. The first
// save records "notes.md" as the manifest's notes_md_relative.
//
// Thread contract: any thread (the commands run on the dispatcher's
// thread); the caller must not hold the session folder's path lock.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"

namespace tavik::library {

// <profile>/sessions/<id>/notes.md; touches nothing.
std::filesystem::path session_notes_path(const foundation::AppState& state, std::string_view session_id);

// The notes text; empty when notes.md does not exist. Errors: VaultLocked
// when no content key is held and the folder's session key cannot be had;
// Io with the reader's text, or for text that is not UTF-8.
std::expected<std::string, foundation::AppError> session_notes_load(const foundation::AppState& state,
                                                                    std::string_view session_id);

// Saves the notes. The manifest is read (and, on the first save, given its
// notes_md_relative) before notes.md is written, so a session whose
// manifest cannot be read or changed gets no notes file; when the notes
// cannot be written, a notes_md_relative set for them is taken back.
// Errors: those of reading and changing the manifest; Io with the writer's
// text.
std::expected<void, foundation::AppError> session_notes_save(const foundation::AppState& state,
                                                             std::string_view session_id, std::string_view markdown);

}  // namespace tavik::library
