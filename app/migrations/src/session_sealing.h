#pragma once
// Sealing one session folder in place. Every file that still needs it is
// copied sealed into "<name>.seal.tmp" beside it (outside the folder's
// lock), the copy is read back and compared by SHA-256 with what was read,
// and then, under the folder's lock and only while no writer holds the
// file open and its last-write time, size and digest are unchanged, the
// copy is renamed over it and the folder flushed. A file is therefore
// always either its old plaintext or its verified sealed copy. Afterwards
// files sealed under an older key of the folder are moved onto its session
// key and key.json is rewrapped to the current content key.
//
// A folder that a recording or a finalize still owns, or whose manifest
// does not read, is left untouched and waits for a later pass.
//
// Thread contract: any thread (the sealing job's); the caller holds no
// path lock.

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::migrations {

namespace wait_reason {
inline constexpr std::string_view MANIFEST_DOES_NOT_READ = "its manifest does not read";
inline constexpr std::string_view FOLDER_GONE = "its folder is gone";
inline constexpr std::string_view WRITER_HOLDS_A_FILE = "a writer holds a file open";
inline constexpr std::string_view CHUNK_STILL_OPEN = "a chunk is still open";
inline constexpr std::string_view FINALIZE_NOT_FINISHED = "its finalize has not finished";
}  // namespace wait_reason

struct FolderOutcome {
  enum class State { Done, Waits, Stopped };
  State state = State::Done;
  std::string reason;  // Waits only
};
using FolderResult = std::expected<FolderOutcome, foundation::AppError>;

// Why a recording or finalize still owns the session, or nothing.
std::optional<std::string_view> session_busy_reason(const std::filesystem::path& folder,
                                                    const recording::SessionManifest& manifest);

// Seals the folder; Stopped when `stop` fired between two files.
FolderResult seal_session_folder(const std::filesystem::path& folder, std::stop_token stop = {});

}  // namespace tavik::migrations
