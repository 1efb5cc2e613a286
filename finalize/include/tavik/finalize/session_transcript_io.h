#pragma once
// Reading and replacing a session's transcript files (transcript.json,
// transcript.dedup.json): plain or sealed, and always replaced whole
// through a temporary file, a flush and a rename, so a kill mid-write
// leaves the previous file and never a truncated one.
//
// Thread contract: any thread; blocking file work. A write holds the
// session's transcript lock (finalize_locks.h) while it replaces the file.

#include <filesystem>

#include "tavik/base/io_error.h"
#include "tavik/finalize/finalize_error.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::finalize {

// The parsed transcript; Io for a read failure (not found included), Config
// with the parser's message for a document that does not parse.
FinalizeResult<transcript::SessionTranscript> read_transcript_file(const std::filesystem::path& path);

// Serialises (pretty) and replaces the file under the transcript lock of
// the file's folder; Config for a serialiser
// failure, Io for a write failure.
FinalizeResult<void> write_transcript_file(const std::filesystem::path& path,
                                           const transcript::SessionTranscript& document);

}  // namespace tavik::finalize
