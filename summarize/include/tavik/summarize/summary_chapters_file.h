#pragma once
// Puts a chapter list into a session's summary.json: one summary chapter
// per chapter, in order, with its title, its start (the chapter's
// "HH:MM:SS" in milliseconds) and its summary text. The rest of the
// summary stays as stored.
//
//   TRY(write_summary_chapters(folder, chapters.chapters));
//
// Thread contract: any thread; blocking file work. The read-change-write is
// not atomic against another writer of summary.json.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "tavik/summarize/chapters.h"

namespace tavik::summarize {

// True when summary.json was rewritten; false when it does not exist or
// cannot be read (nothing to put the chapters in). Errors (their text):
// "parse summary.json: {}" when it does not read as a summary, and the
// write's own.
std::expected<bool, std::string> write_summary_chapters(const std::filesystem::path& session_folder,
                                                        std::span<const Chapter> chapters);

}  // namespace tavik::summarize
