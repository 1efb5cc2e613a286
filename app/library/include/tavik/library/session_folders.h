#pragma once
// Finding the session folders of a profile and reading the few files of a
// folder that many features need: the manifest, the Markdown transcript or
// notes, and which transcript document to use. Files are read the same way
// whether they are stored plain or sealed; apart from the folder listing,
// every failure reads as an absent file.
//
//   for (const auto& folder : TRY(list_session_folders(sessions_path(profile)))) {
//     if (auto manifest = read_manifest_in_folder(folder)) ...
//   }
//
// Thread contract: no state, no lock of their own; any thread (blocking file
// work, never the UI thread for a whole library).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::library {

// The folders directly inside the sessions root that are folders themselves
// (links are skipped), whose names do not begin with "." and that hold a
// manifest.json file; in the order the file system lists them. A root that
// does not exist is an empty library; a root that cannot be listed is the
// listing's error. Entries that cannot be examined are skipped.
base::IoResult<std::vector<std::filesystem::path>> list_session_folders(const std::filesystem::path& sessions_root);

// The folder's manifest, or none when it is missing, cannot be opened with
// the keys held or does not parse.
std::optional<recording::SessionManifest> read_manifest_in_folder(const std::filesystem::path& folder);

// True when the manifest has a speaker map, else when transcript.dedup.json
// or transcript.json has a segment with a speaker; unreadable files count as
// files without speakers.
bool session_has_speaker_labels(const std::filesystem::path& folder);

// What read_session_markdown returns, in this order.
enum class MarkdownPick : std::uint8_t {
  TranscriptAsStored,  // transcript.md as stored, blank or not
  TranscriptOrNotes,   // transcript.md when it is a file, else notes.md; nothing when blank
  TranscriptNonBlank,  // transcript.md; nothing when blank
};

// The text as stored (never trimmed), or nothing on a failed read, invalid
// UTF-8 or, for the picks that say so, a blank text.
std::optional<std::string> read_session_markdown(const std::filesystem::path& folder, MarkdownPick pick);

// session_store::best_transcript_path: transcript.dedup.json when it is a
// regular file, else transcript.json when it is one, else nothing. Looks at
// the file system only.
std::optional<std::filesystem::path> best_transcript_path(const std::filesystem::path& folder);

// A session id as the library accepts it from the page: 1 to 255 bytes of
// ASCII letters, digits, ".", "_" and "-", not starting with ".".
bool is_valid_session_id(std::string_view id);

// The path exists (links followed) and is not a folder.
bool is_file(const std::filesystem::path& path);

// The last component of a path as text, bytes that are not UTF-8 replaced.
std::string folder_name_text(const std::filesystem::path& folder);

}  // namespace tavik::library
