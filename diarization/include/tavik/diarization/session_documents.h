#pragma once
// A finished session's manifest and transcript as the speaker code reads
// them: plain or sealed, with the module's error texts.
//
// Thread contract: any thread; blocking file work; no locks.

#include <filesystem>

#include "tavik/diarization/diarize_error.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::diarization {

// folder/manifest.json. Errors: Io with the read's text; Config "parse
// manifest: {the reader's text}".
DiarizeResult<recording::SessionManifest> read_session_manifest_document(const std::filesystem::path& folder);

// A transcript file. Errors: Io with the read's text (a missing file
// included); Config "parse transcript: {the reader's text}".
DiarizeResult<transcript::SessionTranscript> read_session_transcript_document(const std::filesystem::path& path);

// The transcript a speaker feature works on: transcript.dedup.json when it
// is a file, else transcript.json (whether or not it exists).
std::filesystem::path speaker_transcript_path(const std::filesystem::path& folder);

}  // namespace tavik::diarization
