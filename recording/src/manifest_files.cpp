/*
 * Reads manifest.json, and changes it as one read, change and write made under the session
 * folder's lock. Readers get the parsed manifest together with its folder. Both kinds of update go
 * through the same locked rewrite, which starts from the file as it stands and not from a copy
 * held in memory, so a change made in between by another holder of the lock is kept. A failed read
 * or parse stops before anything is written.
 */
#include "tavik/recording/manifest_files.h"

#include <map>
#include <span>
#include <utility>

#include "log_targets.h"
#include "manifest_paths.h"
#include "tavik/base/log.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::recording {
namespace {

ManifestError io_error(const std::filesystem::path& path, const base::IoError& error) {
  return {ManifestError::Kind::Io, "io error at " + path.string() + ": " + error.to_string()};
}

// Serves both directions: rewrite_locked reports a manifest that does not parse and one that does
// not encode with this same Decode kind.
ManifestError decode_error(const json::Error& error) {
  return {ManifestError::Kind::Decode, "manifest decode/encode error: " + error.to_string()};
}

std::filesystem::path manifest_path(const std::filesystem::path& folder) { return folder / MANIFEST_FILE_NAME; }

// The lock of the session folder; a folder below no registered sessions
// root is locked under its own path, so updates of it still serialise.
sealfile::PathLockGuard lock_folder(const std::filesystem::path& folder) {
  if (auto guard = sealfile::lock_session_file(manifest_path(folder))) return std::move(*guard);
  return sealfile::lock_path(folder);
}

// The write of an update, made while the caller holds the folder's lock
// (the sealed-aware writer would take it again).
ManifestResult<void> write_locked(const std::filesystem::path& folder, std::string_view encoded) {
  const std::filesystem::path path = manifest_path(folder);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size());
  // The result has two layers: an error ends the write, while a success without bytes means that
  // this file is stored as plain text. An error must not fall through to the plain branch, or text
  // meant to be sealed would be written in the open.
  auto sealed = sealfile::seal_for_session_file(path, bytes);
  if (!sealed) return std::unexpected(io_error(path, sealed.error()));
  // Only a view of the bytes to store; `sealed` or the caller's `encoded` owns them, so both must
  // live until the write returns.
  const std::string_view stored =
      *sealed ? std::string_view(reinterpret_cast<const char*>((*sealed)->data()), (*sealed)->size()) : encoded;
  if (auto written = syncsafe::syncsafe_write_atomic(path, stored); !written) {
    return std::unexpected(io_error(path, written.error()));
  }
  return {};
}

// One read-change-write under the folder's lock. `change` sees the manifest
// as read; the result is the changed manifest, written when its text
// differs from the file's.
ManifestResult<SessionManifest> rewrite_locked(const std::filesystem::path& folder,
                                               const std::function<void(SessionManifest&)>& change,
                                               ManifestResult<void>& write_status) {
  // Held until the function returns, so the read and the write form one step. If the lock were
  // taken only around the write, two updates could read the same text and the later one would undo
  // the earlier.
  const sealfile::PathLockGuard guard = lock_folder(folder);
  const std::filesystem::path path = manifest_path(folder);
  auto text = sealfile::read_session_file_text(path);
  if (!text) return std::unexpected(io_error(path, text.error()));
  auto manifest = parse_session_manifest(*text);
  if (!manifest) return std::unexpected(decode_error(manifest.error()));
  // Runs with the lock held, so a slow change keeps other updates of this folder waiting.
  change(*manifest);
  auto encoded = encode_manifest(*manifest);
  if (!encoded) return std::unexpected(decode_error(encoded.error()));
  // The comparison is on text, not on members: a change that does nothing still causes a write if
  // the file had another layout or its chunks were renumbered in parsing. A failed write goes to
  // write_status and not to the result, so the caller still receives the changed manifest.
  write_status = *encoded == *text ? ManifestResult<void>{} : write_locked(folder, *encoded);
  return std::move(*manifest);
}

}  // namespace

ManifestResult<LoadedSession> read_manifest(const std::filesystem::path& folder) {
  std::error_code ec;
  // With the error code form a failed lookup does not throw; it is reported as SessionNotFound,
  // just like a missing folder or a path that is a plain file.
  if (!std::filesystem::is_directory(folder, ec)) {
    return std::unexpected(
        ManifestError{ManifestError::Kind::SessionNotFound, "session directory not found: " + folder.string()});
  }
  const std::filesystem::path path = manifest_path(folder);
  auto text = sealfile::read_session_file_text(path);
  if (!text) return std::unexpected(io_error(path, text.error()));
  auto manifest = parse_session_manifest(*text);
  if (!manifest) return std::unexpected(decode_error(manifest.error()));
  return LoadedSession{std::move(*manifest), folder};
}

ManifestResult<void> write_manifest(const std::filesystem::path& folder, std::string_view encoded) {
  const sealfile::PathLockGuard guard = lock_folder(folder);
  return write_locked(folder, encoded);
}

// Edits made to session.manifest but not yet written are lost here, because the manifest read from
// the file replaces it. On a failed read, parse or encode the session stays as it was; on a failed
// write it already holds the change while the error is returned.
ManifestResult<void> update_manifest(LoadedSession& session, const std::function<void(SessionManifest&)>& change) {
  ManifestResult<void> written;
  auto changed = rewrite_locked(session.folder, change, written);
  if (!changed) return std::unexpected(std::move(changed).error());
  session.manifest = std::move(*changed);
  return written;
}

ManifestResult<void> rewrite_manifest_chunks(const std::filesystem::path& folder, const DenoisePass& denoise) {
  auto loaded = read_manifest(folder);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  // The pass runs for minutes; the lock is taken only for the rewrite.
  const std::vector<DenoisedChunk> results = denoise(loaded->manifest.chunks, folder);
  std::map<std::uint32_t, std::filesystem::path> by_index;
  for (const DenoisedChunk& result : results) {
    if (!is_session_relative_path(result.mic_dn_wav_relative) || result.mic_dn_wav_relative.empty()) {
      TAVIK_LOG_WARN(log_target::MANIFEST,
                     "manifest {}: denoised file of chunk {} outside the "
                     "session folder left out",
                     loaded->manifest.session_id, result.chunk_index);
      continue;
    }
    // If the pass returns two results for one chunk, the later one wins.
    by_index.insert_or_assign(result.chunk_index, result.mic_dn_wav_relative);
  }
  ManifestResult<void> written;
  auto changed = rewrite_locked(
      folder,
      [&](SessionManifest& manifest) {
        for (ChunkManifest& chunk : manifest.chunks) {
          // Results are matched by chunk index against the manifest as it is now. Chunks added
          // during the pass have no entry and keep their path, and results for chunks no longer
          // listed are dropped.
          if (const auto found = by_index.find(chunk.index); found != by_index.end()) {
            chunk.mic_dn_wav_relative = found->second;
          }
        }
      },
      written);
  if (!changed) return std::unexpected(std::move(changed).error());
  return written;
}

}  // namespace tavik::recording
