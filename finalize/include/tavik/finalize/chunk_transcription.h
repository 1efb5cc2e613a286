#pragma once
// Transcription of every chunk of a session with a batch speech engine:
// each chunk's microphone side (its echo-cancelled file when there is one)
// and its system track are transcribed as independent work items, on the
// calling thread or, when the engine takes several calls at once, on that
// many lowered worker threads. When both tracks of a chunk are done the
// chunk is stored as a checkpoint ("transcript.json" in the chunk folder),
// so a later pass with `resume` redoes only what is missing. A checkpoint
// is taken only when its chunk index and source paths are the manifest
// chunk's.
//
// Missing, unreadable and silent tracks are skipped (kept without
// segments); a track at another rate than 16 kHz fails the pass. Segment
// times are the engine's, counted from the start of the chunk's file.
// Writing transcript.json is the caller's job; after it, the caller removes
// the checkpoints.
//
// Thread contract: blocks the calling thread until every item has ended;
// the progress callback is called on the calling thread, once per chunk.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "tavik/providers_local/transcription_engine.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::finalize {

// (chunks done, chunks in total).
using ChunkProgress = std::function<void(std::size_t done, std::size_t total)>;

// The checkpoint's name inside a chunk folder.
inline constexpr std::string_view CHUNK_CHECKPOINT_FILE = "transcript.json";

// `manifest_text` is the plaintext of the session's manifest.json. Errors:
// the manifest does not read ("response decode error: …"), a track's rate
// ("on-device transcription expects 16 kHz audio; got {} Hz ({})"), or the
// engine's own error.
std::expected<transcript::SessionTranscript, providers_local::ProviderError> transcribe_session(
    const std::shared_ptr<const providers_local::TranscriptionEngine>& engine, const std::filesystem::path& session_dir,
    std::string_view manifest_text, std::optional<std::string_view> language, bool resume,
    const ChunkProgress& progress);

// Removes every chunk folder's checkpoint; failures are ignored.
void remove_chunk_checkpoints(const std::filesystem::path& session_dir);

// The folder joined with a path a manifest names ("/" and a backslash both
// separate; empty and "." pieces are skipped), or none when the path would
// lead outside the folder: a root, a ".." piece, a piece with a drive
// prefix ("C:"), a NUL byte.
std::optional<std::filesystem::path> session_file_path(const std::filesystem::path& session_dir,
                                                       const std::filesystem::path& relative);

}  // namespace tavik::finalize
