#pragma once
// Chunk audio re-created from meeting.opus. A session may keep only its
// compressed archive (the chunk WAVs removed to save space, or lost); the
// transcription pass needs WAV chunks, so before it runs, an archive whose
// session has no chunk audio left on disk is decoded into one chunk,
// chunks/0001/mic.wav (and system.wav for a two-channel archive), and the
// manifest's chunk list becomes that one chunk.
//
// Thread contract: blocking file work; a finalize worker. Callers must not
// hold the session folder's lock.

#include <filesystem>

#include "tavik/finalize/finalize_error.h"

namespace tavik::finalize {

// True when the chunk was re-created; false, with nothing written, when
// the manifest cannot be read, any chunk file is still on disk, or there
// is no meeting.opus. Errors: Config "decode archive: …" when the archive
// does not decode, Io when a file or the manifest cannot be written.
FinalizeResult<bool> rehydrate_chunks_from_archive(const std::filesystem::path& session_folder);

}  // namespace tavik::finalize
