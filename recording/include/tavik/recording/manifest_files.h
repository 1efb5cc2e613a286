#pragma once
// manifest.json on disk: reading a session folder's manifest through the
// sealed-aware file access, writing it back, and the read-change-write
// updates of finalize and speaker management.
//
// Every update holds the session folder's path lock from its read to its
// write, so two updates of one session never lose each other's change, and
// skips the write when the encoded text equals the text read.
//
// Thread contract: any thread; blocking file work, never on the UI thread.
// A caller must not hold the session folder's path lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/recording/manifest_record.h"

namespace tavik::recording {

// The failures of the manifest file operations, with their texts:
// "session directory not found: <folder>", "io error at <path>: <error>",
// "manifest decode/encode error: <json error>".
struct ManifestError {
  enum class Kind : std::uint8_t { SessionNotFound, Io, Decode };
  Kind kind = Kind::Io;
  std::string message;
  bool operator==(const ManifestError&) const = default;
};

template <class T>
using ManifestResult = std::expected<T, ManifestError>;

// A manifest together with the folder it was read from.
struct LoadedSession {
  SessionManifest manifest;
  std::filesystem::path folder;
};

inline constexpr std::string_view MANIFEST_FILE_NAME = "manifest.json";

// Reads and parses the folder's manifest.json, plain or sealed.
ManifestResult<LoadedSession> read_manifest(const std::filesystem::path& folder);

// Writes encoded manifest bytes as the folder's manifest.json: sealed when
// the folder is a session folder, atomically, under the folder's lock.
ManifestResult<void> write_manifest(const std::filesystem::path& folder, std::string_view encoded);

// Reads the file afresh, applies `change` to what was read (not to the
// manifest the loaded session holds), and writes it when its text changed.
// On success, and also when only the write failed, the loaded session holds
// the changed manifest.
ManifestResult<void> update_manifest(LoadedSession& session, const std::function<void(SessionManifest&)>& change);

// A chunk whose denoised microphone file was written, named by the chunk's
// index so the result lands on the right chunk whatever the list order.
struct DenoisedChunk {
  std::uint32_t chunk_index = 0;
  std::filesystem::path mic_dn_wav_relative;  // relative to the session folder
  bool operator==(const DenoisedChunk&) const = default;
};

// The recorder's per-chunk denoise pass: given a copy of the chunk list and
// the session folder, denoises what it can and returns when all is done.
using DenoisePass =
    std::function<std::vector<DenoisedChunk>(std::vector<ChunkManifest>, const std::filesystem::path& folder)>;

// Records the denoised microphone files: reads the manifest, runs the pass
// without any lock held, then under the lock reads the manifest again and
// sets mic_dn_wav_relative on the chunks with those indexes. A result for
// an index no chunk carries any more, or with a path outside the session
// folder, is left out.
ManifestResult<void> rewrite_manifest_chunks(const std::filesystem::path& folder, const DenoisePass& denoise);

}  // namespace tavik::recording
