#pragma once
// Where a cut falls in a session: its manifest read for the cut, the chunks
// that stay and those that lie wholly after the cut, where the cut falls in
// the last chunk that stays, and the checks that refuse a cut before
// anything changes (audio named outside the session, chunk folders shared
// between the two sides).
//
// A chunk that starts at or before the cut stays; only chunks that start
// strictly after it go to the part after it. A cut exactly on a chunk's
// start (a cut at 0 included) therefore keeps that chunk whole and cuts no
// audio.
//
// Thread contract: pure functions apart from file reads; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::editing {

using foundation::AppError;
template <class T>
using EditResult = std::expected<T, AppError>;

struct CutPlan {
  std::vector<recording::ChunkManifest> keep;   // in manifest order; never empty
  std::vector<recording::ChunkManifest> after;  // in manifest order
  // The cut minus the start of the last kept chunk on the audio timeline.
  std::uint64_t offset_ms = 0;
  // Where the kept part ends on the audio timeline.
  std::uint64_t kept_end_ms = 0;

  // The last kept chunk is cut in two (its audio and record); otherwise it
  // stays whole.
  bool cuts_audio() const { return offset_ms > 0; }
};

// The rate every file of a cut is cut and written at: the manifest's, raised
// to 8000 when it is lower (0 included).
std::uint32_t cut_rate(const recording::SessionManifest& manifest);

// SessionNotFound (the id) without the folder; Io when manifest.json
// cannot be read; Config "read manifest: {}" when it does not parse.
EditResult<recording::SessionManifest> load_manifest_for_cut(const std::filesystem::path& folder,
                                                             std::string_view session_id);

// Config BEFORE_FIRST_CHUNK_TEXT when nothing would stay, Config
// NOTHING_AFTER_TEXT when nothing would be cut off.
EditResult<CutPlan> validate_cut_point(const recording::SessionManifest& manifest, std::uint64_t cut_ms);

// Refuses, with a Config error, a cut whose files cannot all be handled
// inside the session folder: a chunk naming an absolute or ".." audio path,
// a chunk after the cut whose audio lies directly in the session folder or
// in a folder a kept chunk uses too, a chunk folder or cut audio file that
// is a symbolic link.
EditResult<void> check_cut_paths(const std::filesystem::path& folder, const recording::SessionManifest& manifest,
                                 const CutPlan& plan);

// The audio files a chunk names, relative to its session folder, each once:
// mic, system (when set), echo-cancelled and denoised mic (when set).
std::vector<std::filesystem::path> chunk_wav_paths(const recording::ChunkManifest& chunk);

// The folders, inside the session folder, that hold a chunk's audio files.
std::vector<std::filesystem::path> chunk_folders(const std::filesystem::path& folder,
                                                 const recording::ChunkManifest& chunk);

// The length the chunk's record gives its audio (sample counts at the
// manifest's rate, 0 counting as 1, else its duration); none without one.
std::optional<std::uint64_t> recorded_length_ms(const recording::ChunkManifest& chunk, std::uint32_t sample_rate);

inline constexpr std::string_view BEFORE_FIRST_CHUNK_TEXT =
    "Cut point is before the first chunk — nothing would be left";
inline constexpr std::string_view NOTHING_AFTER_TEXT = "Nothing recorded after that point";

}  // namespace tavik::editing
