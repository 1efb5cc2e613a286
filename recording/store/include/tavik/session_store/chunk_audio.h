#pragma once
// The chunk audio of a session folder: manifest paths resolved inside the
// folder, the length of a chunk's track files read from their headers
// (plain or sealed), and whether a folder holds anything worth keeping.
//
//   const auto path = resolve_session_path(folder, chunk.mic_wav_relative);
//   std::optional<std::uint64_t> frames = chunk_sample_count(folder, chunk);
//   if (auto length = chunk_length(folder, chunk); length && length->unfinished) ...  // crash tail dropped
//
// Thread contract: any thread; blocking file work; no locks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tavik/audio_engine/wav_reader.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::session_store {

// The folder joined with the plain name pieces of a relative path from a
// manifest ("/" and "\" both separate; empty, ".", "..", roots and drive
// prefixes are dropped), so a manifest never points outside its folder.
std::filesystem::path resolve_session_path(const std::filesystem::path& folder, std::string_view relative);
std::filesystem::path resolve_session_path(const std::filesystem::path& folder, const std::filesystem::path& relative);

// The length of one WAV file.
struct WavFrames {
  std::uint32_t frames = 0;
  // A sealed stream whose writer never finished it: what followed its last
  // whole segment was dropped (logged once per count).
  bool unfinished = false;
};

// Sample frames of a session WAV file, from its header alone: a plain file
// as stored, a sealed WAV stream through the header its parameters make.
// Errors name the file: "wav {path}: {reason}".
std::expected<WavFrames, audio_engine::WavFileError> count_wav_frames(const std::filesystem::path& path);

// The same, or nothing on any failure.
std::optional<std::uint32_t> wav_frame_count(const std::filesystem::path& path);

// The length of a chunk: the longer of its microphone and system files
// (the system file only when the chunk names one); a file that cannot be
// counted is ignored while the other counts.
struct ChunkLength {
  std::uint64_t frames = 0;
  bool unfinished = false;  // a counted track was an unfinished sealed stream
};
std::optional<ChunkLength> chunk_length(const std::filesystem::path& folder, const recording::ChunkManifest& chunk);
std::optional<std::uint64_t> chunk_sample_count(const std::filesystem::path& folder,
                                                const recording::ChunkManifest& chunk);

// True when the session is a recording that kept no sound: its manifest
// names no chunk although a recording segment began (killed before its
// first chunk was named), or every chunk it names claims no sample and
// every track file it names is on disk without a sample (killed before
// its first audio reached the disk). False on every doubt: a manifest
// without chunks or segments, a chunk that names no file, a count of
// samples or seconds above 0 in the manifest, a file that is missing or
// cannot be counted.
bool chunks_hold_no_audio(const std::filesystem::path& folder, const recording::SessionManifest& manifest);

// True when the folder holds nothing worth keeping: only the recorder's own
// bookkeeping files, empty files and chunk folders of empty files or WAV
// files without a sample. False on every doubt (links, other folders,
// unreadable entries, any content).
bool session_folder_is_empty(const std::filesystem::path& folder);

}  // namespace tavik::session_store
