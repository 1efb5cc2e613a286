/*
 * Checks that a session folder is free, seals its files one by one through a copy beside each,
 * then brings the folder's keys up to date. Progress lives on disk: files already sealed no longer
 * need sealing, and copies left by a run that was cut short are removed before the next listing.
 * The slow copying and reading back run without the folder's lock, while the cleanup and the swap
 * take it. Waits is a normal outcome that asks for a later pass; an error ends the work on the
 * folder at once.
 */
#include "session_sealing.h"

#include <fmt/format.h>

#include "log_targets.h"
#include "seal_copy.h"
#include "seal_file_ops.h"
#include "seal_names.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/sealing_pass.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/session_key_maintenance.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::migrations {

namespace {

constexpr std::string_view MANIFEST_NAME = "manifest.json";
constexpr std::string_view COPY_SUFFIX = ".seal.tmp";

using foundation::AppError;
using State = FolderOutcome::State;

FolderOutcome waits(std::string_view reason) { return FolderOutcome{State::Waits, std::string(reason)}; }

// The copy goes; the error stays as it was.
void discard_copy(const std::filesystem::path& temp) { (void)syncsafe::syncsafe_remove_file(temp); }

// The copy lies in the file's own folder, so the later rename stays within one directory: "a.json"
// is copied to "a.json.seal.tmp".
std::filesystem::path copy_path_of(const std::filesystem::path& path) {
  return path.parent_path() / (base::utf8_lossy(path.filename().string()) + std::string(COPY_SUFFIX));
}

// Fills out only on success. A manifest that parses but has a schema version below 2 counts as one
// that does not read, so its folder waits.
bool manifest_reads(const std::filesystem::path& folder, recording::SessionManifest& out) {
  auto text = sealfile::read_session_file_text(folder / MANIFEST_NAME);
  if (!text) return false;
  auto manifest = recording::parse_session_manifest(*text);
  if (!manifest || manifest->schema_version < 2) return false;
  out = std::move(*manifest);
  return true;
}

// One file, steps copy, read back, swap. True when a writer held it.
std::expected<bool, AppError> seal_one_file(const std::filesystem::path& folder, const SessionFileEntry& entry,
                                            const crypto::Key32& key) {
  // False covers both a finished swap and a file with nothing to seal; true only makes the folder
  // wait. This early look spares a copy that could not be swapped in anyway.
  if (sealfile::is_open_for_append(entry.path)) return true;
  auto stamp = file_stamp(entry.path);
  if (!stamp) return std::unexpected(foundation::io_error_from(stamp.error()));
  // The folder's key exists from the listing on, so the app's own writers seal what they
  // write: a file rewritten since it was listed may be sealed already, and must not be
  // sealed twice. Looked at after the stamp, so a change after this look stops the swap.
  if (!needs_sealing(entry.path, entry.relative)) return false;
  const std::filesystem::path temp = copy_path_of(entry.path);
  auto copy = write_sealed_copy(entry.path, entry.relative, temp, key);
  if (!copy) return std::unexpected(foundation::io_error_from(copy.error()));
  auto back = read_back_sealed_copy(temp, entry.relative, copy->kind, key);
  if (!back) {
    discard_copy(temp);
    return std::unexpected(foundation::io_error_from(back.error()));
  }
  // The digest of what was decrypted has to equal the digest of what was read, or the swap would
  // replace the file with something else.
  if (*back != copy->source_digest) {
    discard_copy(temp);
    return std::unexpected(
        AppError::config(fmt::format("{}: the sealed copy does not read back as the file", entry.path.string())));
  }

  // From here to the rename the folder's lock is held. The checks are made again because the copy
  // was written without it, and a writer may have opened or changed the file meanwhile.
  const sealfile::PathLockGuard guard = sealfile::lock_path(folder);
  if (sealfile::is_open_for_append(entry.path)) {
    discard_copy(temp);
    return true;
  }
  if (file_unchanged_since(entry.path, *stamp)) {
    // Size and time can match although the content differs, so the file is hashed once more. A
    // digest that cannot be taken counts as a change, and the file keeps its place.
    if (auto digest = sha256_of_file(entry.path); digest && *digest == copy->source_digest) {
      if (auto renamed = syncsafe::syncsafe_rename_durable(temp, entry.path); !renamed) {
        discard_copy(temp);
        return std::unexpected(foundation::io_error_from(renamed.error()));
      }
      return false;
    }
  }
  discard_copy(temp);
  return std::unexpected(AppError::config(fmt::format("{} changed while it was sealed", entry.path.string())));
}

// Files sealed under an older key move onto the session key; key.json is
// wrapped to the current content key.
std::expected<void, AppError> key_step(const std::filesystem::path& folder) {
  // A folder without a session key has nothing to move or rewrap, which is a success.
  if (!sealfile::session_key_for_folder(folder)) return {};
  // The files are walked only when there are older keys to move away from; the rewrap below
  // happens either way.
  if (!sealfile::session_key_candidates(folder).empty()) {
    for (const SessionFileEntry& entry : list_session_files(folder)) {
      // Excluded files and leftover copies are not session content under the folder's key, so they
      // are passed over.
      if (is_excluded_from_sealing(entry.relative) || is_seal_leftover(entry.path, entry.relative)) continue;
      auto moved = sealfile::rekey_session_file(entry.path);
      if (!moved) return std::unexpected(foundation::io_error_from(moved.error()));
      if (*moved) TAVIK_LOG_INFO(log_target::MIGRATIONS, "seal: {} moved onto the session's key", entry.path.string());
    }
  }
  if (auto rewrapped = sealfile::rewrap_session_key_file(folder); !rewrapped) {
    return std::unexpected(AppError::config("session key: " + rewrapped.error().to_string()));
  }
  return {};
}

}  // namespace

std::optional<std::string_view> session_busy_reason(const std::filesystem::path& folder,
                                                    const recording::SessionManifest& manifest) {
  // An open chunk wins over everything else: even a manifest with a finalize time is busy while
  // one chunk has no end time.
  for (const recording::ChunkManifest& chunk : manifest.chunks) {
    if (!chunk.ended_at_unix_seconds) return wait_reason::CHUNK_STILL_OPEN;
  }
  if (manifest.finalized_at_unix_seconds) return std::nullopt;
  const auto status = finalize::read_finalize_status_file(folder);
  // Without a finalize time, only a finalize that stopped at ERROR or AWAITING_LABELS frees the
  // folder. A missing status file counts as not finished.
  if (!status || (status->stage != finalize::stage::ERROR && status->stage != finalize::stage::AWAITING_LABELS)) {
    return wait_reason::FINALIZE_NOT_FINISHED;
  }
  return std::nullopt;
}

FolderResult seal_session_folder(const std::filesystem::path& folder, std::stop_token stop) {
  recording::SessionManifest manifest;
  if (!manifest_reads(folder, manifest)) return waits(wait_reason::MANIFEST_DOES_NOT_READ);
  if (auto busy = session_busy_reason(folder, manifest)) return waits(*busy);

  {
    // The lock is given back at the end of this block. It must be free before seal_one_file, which
    // takes it again for each swap.
    const sealfile::PathLockGuard guard = sealfile::lock_path(folder);
    for (const SessionFileEntry& entry : list_session_files(folder)) {
      if (is_seal_leftover(entry.path, entry.relative)) remove_seal_leftover(entry.path);
    }
  }

  std::vector<SessionFileEntry> kept;
  for (SessionFileEntry& entry : list_session_files(folder)) {
    if (needs_sealing(entry.path, entry.relative)) kept.push_back(std::move(entry));
  }
  bool writer_held = false;
  // The key is created only when something needs sealing, so a folder with nothing to seal is not
  // given one here.
  if (!kept.empty()) {
    std::error_code ec;
    // The folder can vanish after its manifest was read. Looking first keeps the key step from
    // working on a folder that is gone.
    if (!std::filesystem::is_directory(folder, ec)) return waits(wait_reason::FOLDER_GONE);
    auto key = sealfile::ensure_session_key(folder);
    if (!key) return std::unexpected(AppError::config("session key: " + key.error().to_string()));
    for (const SessionFileEntry& entry : kept) {
      if (stop.stop_requested()) return FolderOutcome{State::Stopped, {}};
      // Asked before each file, because the vault can be locked while a long folder is under way.
      // Files sealed so far stay sealed.
      if (!sealfile::has_content_key()) return std::unexpected(AppError::vault_locked());
      auto held = seal_one_file(folder, entry, *key);
      if (!held) return std::unexpected(held.error());
      // A held file does not stop the rest: with three files and the second held, the first and
      // third are still sealed and the folder then waits.
      writer_held = writer_held || *held;
    }
  }
  if (auto keyed = key_step(folder); !keyed) return std::unexpected(keyed.error());
  return writer_held ? waits(wait_reason::WRITER_HOLDS_A_FILE) : FolderOutcome{};
}

}  // namespace tavik::migrations
