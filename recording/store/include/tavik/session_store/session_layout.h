#pragma once
// The layout of a session folder: the names of the files the recording
// library knows, the numbered chunk folders the audio is cut into, the
// SessionFolder value that stands for an open session, and the session meta
// lock.
//
//   auto [index, folder] = TRY(next_chunk_folder(session));   // chunks/0003, created
//   // ... the recorder adds the chunk's entry with update_manifest()
//
//   {
//     const SessionMetaLock lock = lock_session_meta();       // around a meta read-change-write
//     SessionMeta meta = TRY(load_session_meta_for_edit(folder));
//     ...
//   }
//
// Thread contract: any thread. next_chunk_folder blocks on file I/O.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "tavik/recording/manifest_files.h"
#include "tavik/session_store/recording_error.h"

namespace tavik::session_store {

// Files at the top of a session folder that the recording library names.
inline constexpr std::string_view MANIFEST_FILE = "manifest.json";
inline constexpr std::string_view META_FILE = "meta.json";
inline constexpr std::string_view SPEAKERS_FILE = "speakers.json";
inline constexpr std::string_view CHUNKS_FOLDER = "chunks";
inline constexpr std::string_view HEARTBEAT_FILE = "heartbeat";
inline constexpr std::string_view TELEMETRY_FILE = "telemetry.jsonl";
inline constexpr std::string_view METRICS_FILE = "metrics.jsonl";
inline constexpr std::string_view LIVE_TRANSCRIPT_FILE = "live_transcript.jsonl";
inline constexpr std::string_view NOTES_FILE = "notes.json";
inline constexpr std::string_view MEETING_AUDIO_FILE = "meeting.opus";
inline constexpr std::string_view KEY_FILE = "key.json";
inline constexpr std::string_view TRANSCRIPT_FILE = "transcript.json";
inline constexpr std::string_view DEDUP_TRANSCRIPT_FILE = "transcript.dedup.json";

// Files inside a chunk folder.
inline constexpr std::string_view MIC_WAV = "mic.wav";
inline constexpr std::string_view SYSTEM_WAV = "system.wav";
inline constexpr std::string_view MIC_AEC_WAV = "mic_aec.wav";
inline constexpr std::string_view MIC_DN_WAV = "mic_dn.wav";
inline constexpr std::string_view MIC_LIVE_AEC_WAV = "mic_live_aec.wav";

// The transcript document the session's readers work on:
// transcript.dedup.json when it is a regular file (links followed), else
// transcript.json when it is one, else nothing. Looks at the file
// system only.
std::optional<std::filesystem::path> best_transcript_path(const std::filesystem::path& session_folder);

// An open session: its manifest as last read from or written to
// manifest.json, and its folder. Operations that rewrite the manifest
// replace the manifest half with what they wrote.
using SessionFolder = recording::LoadedSession;

// "0001" for 1, "0012" for 12, "10000" for 10000: at least four digits.
std::string chunk_folder_text(std::uint32_t index);

// The chunk's folder: <session>/chunks/<index padded>. No file system access.
std::filesystem::path chunk_folder_name(const std::filesystem::path& session_folder, std::uint32_t index);

// A chunk file's path as the manifest names it: "chunks/0001/mic.wav".
std::string chunk_file_relative(std::uint32_t index, std::string_view file_name);

// The next chunk's index (one more than the largest index of the manifest
// held in memory, 1 for none; the largest u32 stays) and its folder,
// created with its parents (an existing folder is reused). Error: Io with
// the chunk folder's path. The manifest is not touched.
RecordingResult<std::pair<std::uint32_t, std::filesystem::path>> next_chunk_folder(const SessionFolder& session);

// The process-wide session meta lock: held around every read-change-write
// of a session's meta.json and every change of its diarization run id. It
// is not re-entrant: a thread that asks for it while holding it is stopped
// (a programming error). Released when the value goes.
class [[nodiscard]] SessionMetaLock {
 public:
  SessionMetaLock(SessionMetaLock&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}
  SessionMetaLock& operator=(SessionMetaLock&&) = delete;
  SessionMetaLock(const SessionMetaLock&) = delete;
  SessionMetaLock& operator=(const SessionMetaLock&) = delete;
  ~SessionMetaLock();

 private:
  friend SessionMetaLock lock_session_meta();
  SessionMetaLock() : m_held(true) {}
  bool m_held;
};

// Waits for and takes the session meta lock.
SessionMetaLock lock_session_meta();

// True while the calling thread holds the session meta lock.
bool session_meta_lock_held();

}  // namespace tavik::session_store
