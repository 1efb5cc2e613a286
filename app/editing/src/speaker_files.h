#pragma once
// The files of a session the speaker edits look at.

#include <filesystem>
#include <optional>

namespace tavik::editing {

// The path is a folder (links followed).
bool is_session_folder(const std::filesystem::path& folder);

// transcript.dedup.json when it is a file, else transcript.json when it is
// one, else none.
std::optional<std::filesystem::path> best_transcript_file(const std::filesystem::path& folder);

}  // namespace tavik::editing
