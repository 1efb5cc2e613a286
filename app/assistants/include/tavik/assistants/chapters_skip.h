#pragma once
// The note an extraction leaves when the model answered but none of its
// chapters could be kept: chapters.skipped.json in the session folder,
// {"reason": text, "at_unix_seconds": when}. The chapters panel says from
// it that chapters were looked for, instead of inviting a first try. A
// successful extraction removes the note; chapters.json itself is never
// touched by a skip.
//
// Thread contract: blocking file I/O on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tavik/json/json.h"

namespace tavik::assistants {

inline constexpr const char* CHAPTERS_SKIP_FILE = "chapters.skipped.json";

struct ChaptersSkip {
  std::string reason;
  std::int64_t at_unix_seconds = 0;
  bool operator==(const ChaptersSkip&) const = default;
};
const json::Record<ChaptersSkip>& json_record(json::Tag<ChaptersSkip>);

// Writes the note (sealed when the folder is); a failure is only logged:
// the note never fails the extraction it describes.
void write_chapters_skip(const std::filesystem::path& folder, const ChaptersSkip& skip);

// None when the note is missing, unreadable or not a note.
std::optional<ChaptersSkip> read_chapters_skip(const std::filesystem::path& folder);

// Removes the note; a missing one is no error, any other failure is logged.
void remove_chapters_skip(const std::filesystem::path& folder);

}  // namespace tavik::assistants
