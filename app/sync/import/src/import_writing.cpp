/*
 * Writes the files of one import into the library and then settles the inbox.
 * write_imported_session() picks the target: the session's folder if it exists, otherwise a
 * staging folder that is renamed to the library path once complete. write_files() fills that
 * target through PendingFiles, which seals and writes each file under a temporary name and renames
 * them all at the end, then brings the folder's derived files up to date. finish_inbox_session()
 * is the separate step that records the digests and clears the staged upload.
 */
#include "tavik/sync/import/import_writing.h"

#include <mutex>

#include "tavik/crypto/secret.h"
#include "tavik/editing/session_folder_checks.h"
#include "tavik/finalize/dedup.h"
#include "tavik/library/session_folders.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/run_ids.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/session_store/speakers_file.h"
#include "tavik/sync/import/imported_chunk_files.h"
#include "tavik/sync/import/library_links.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/import_record_lock.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/merge/id_changes.h"
#include "tavik/sync/merge/meta_id_rewrites.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::sync {
namespace {

std::expected<void, ImportError> io_failure() { return std::unexpected(ImportError::Io); }

// The new files of one import, each written beside its target first and
// moved into place together; dropping it unfinished removes what it wrote.
class PendingFiles {
 public:
  explicit PendingFiles(std::filesystem::path folder) : m_folder(std::move(folder)) {}
  // Two copies would both own the same pending files, and the first to go would delete them under
  // the other.
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;
  ~PendingFiles() {
    if (m_committed) return;
    // The error_code overload keeps the destructor from throwing. A path that was never written,
    // or was already renamed, is simply not there, which remove does not treat as an error.
    std::error_code ignored;
    for (const auto& [pending, target] : m_moves) std::filesystem::remove(pending, ignored);
  }

  // A file written already, sealed for its target, waiting elsewhere.
  bool adopt(const std::filesystem::path& pending, const std::string& name) {
    const std::filesystem::path target = m_folder / name;
    if (!syncsafe::syncsafe_create_dir_all(target.parent_path())) return false;
    m_moves.emplace_back(pending, target);
    return true;
  }

  bool add_file(const std::string& name, std::string_view bytes) {
    const auto [pending, target] = paths(name);
    if (!syncsafe::syncsafe_create_dir_all(target.parent_path())) return false;
    // Noted before anything is written, so that a write failing halfway still has its pending file
    // removed by the destructor.
    m_moves.emplace_back(pending, target);
    // Sealed for the final path, not the pending one, since that is where the file will be read. A
    // success that holds no sealed bytes means the content is stored as given.
    auto sealed = sealfile::seal_for_session_file(target, crypto::as_bytes(bytes));
    if (!sealed) return false;
    const std::string_view stored =
        *sealed ? std::string_view(reinterpret_cast<const char*>((*sealed)->data()), (*sealed)->size()) : bytes;
    return syncsafe::syncsafe_write_durable(pending, stored).has_value();
  }

  // Renames every file onto its target in the order they were added.
  bool commit() {
    for (const auto& [pending, target] : m_moves) {
      if (!syncsafe::syncsafe_rename(pending, target)) return false;
    }
    m_committed = true;
    return true;
  }

 private:
  std::pair<std::filesystem::path, std::filesystem::path> paths(const std::string& name) const {
    std::filesystem::path target = m_folder / name;
    std::filesystem::path pending = target;
    // Appended to the whole file name, so the pending file lies in its target's own folder and the
    // rename stays within one directory.
    pending += IMPORT_PENDING_SUFFIX;
    return {pending, target};
  }

  std::filesystem::path m_folder;
  // Pairs of pending path and target; the order of adding is the order of renaming.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> m_moves;
  bool m_committed = false;
};

// The page shows a session's transcript.md, which the finishing pipeline
// renders again only minutes later: a winning transcript brings its own,
// rendered with the imported manifest's chunk offsets and speaker names.
std::optional<std::string> transcript_markdown(const ImportedSessionFiles& files) {
  // The caller must have checked that a transcript was decided on, since the optional is
  // dereferenced unchecked here. If either text does not parse, write_files() fails before any
  // file is renamed.
  auto manifest = recording::parse_session_manifest(files.manifest);
  auto transcript = transcript::parse_session_transcript(*files.decisions.transcript);
  if (!manifest || !transcript) return std::nullopt;
  return finalize::transcript_markdown_for(*manifest, *transcript);
}

bool write_files(const std::filesystem::path& target, const std::filesystem::path& sessions_folder,
                 const ImportedSessionFiles& files) {
  if (!syncsafe::syncsafe_create_dir_all(target)) return false;
  const ImportDecisions& d = files.decisions;
  {
    // Everything up to commit() can fail without a target file having been replaced; the steps
    // after this block work on the files already in place.
    PendingFiles pending(target);
    if (files.chunks != nullptr) {
      for (const ImportedChunkFiles::Written& chunk : files.chunks->written()) {
        if (!pending.adopt(chunk.pending, chunk.wav_name)) return false;
      }
    }
    if (d.transcript) {
      const std::optional<std::string> markdown = transcript_markdown(files);
      if (!markdown || !pending.add_file("transcript.json", *d.transcript) ||
          !pending.add_file("transcript.md", *markdown)) {
        return false;
      }
    }
    // An unset decision adds nothing to the batch, so a file of that name already in the folder is
    // not replaced.
    if (d.live_captions && !pending.add_file("live_transcript.jsonl", *d.live_captions)) return false;
    if (d.speakers && !pending.add_file("speakers.json", *d.speakers)) return false;
    if (d.notes && !pending.add_file("notes.json", *d.notes)) return false;
    // Added last and therefore renamed last: the new manifest appears only after the chunks and
    // other files added before it.
    if (!pending.add_file("manifest.json", files.manifest)) return false;
    if (!pending.commit()) return false;
  }
  // A winning transcript makes the folder's de-duplicated copy stale.
  if (d.transcript && is_plain_file(target / "transcript.dedup.json") &&
      !syncsafe::syncsafe_remove_file(target / "transcript.dedup.json")) {
    return false;
  }
  // Notes have three outcomes: new ones were written above, kept ones stay untouched, and with
  // neither an existing notes.json is removed.
  if (!d.notes && !d.notes_kept && !nothing_at(target / "notes.json") &&
      !syncsafe::syncsafe_remove_file(target / "notes.json")) {
    return false;
  }
  // An existing run id is left alone; one is made only for a folder that has speaker labels but no
  // id yet.
  if (!session_store::diarization_run_id(target) && library::session_has_speaker_labels(target) &&
      !session_store::ensure_diarization_run(target)) {
    return false;
  }
  ProfileIdChanges changes;
  // The changes are loaded from the folder that contains the sessions folder; a path without a
  // parent leaves them empty.
  if (sessions_folder.has_parent_path()) changes = load_profile_id_changes(sessions_folder.parent_path());
  if (!apply_profile_id_changes(target, changes.tags, changes.contacts)) return false;
  return session_store::update_session_meta(target).has_value();
}

}  // namespace

// For the id "abc" this is ".abc" plus the suffix, beside the session's own folder, so moving it
// into place is a single rename. ImportedChunkFiles uses the same path, which is how its chunks
// are found here.
std::filesystem::path staging_folder_of(const std::filesystem::path& sessions_folder, std::string_view library_id) {
  return sessions_folder / ("." + std::string(library_id) + std::string(IMPORT_PENDING_SUFFIX));
}

std::expected<void, ImportError> write_imported_session(const std::filesystem::path& sessions_folder,
                                                        std::string_view library_id,
                                                        const ImportedSessionFiles& files) {
  const std::filesystem::path library = sessions_folder / std::string(library_id);
  const std::filesystem::path staging = staging_folder_of(sessions_folder, library_id);
  const bool in_place = !nothing_at(library);
  // Only a real folder inside the sessions folder is written in place: a
  // link or file planted at the library path is never written through.
  if (in_place && (!is_real_folder(library) || !editing::ensure_inside_sessions_root(sessions_folder, library))) {
    return io_failure();
  }
  if (files.chunks != nullptr) {
    // The chunks were sealed for the folder that stood, or did not, as the
    // import began; they wait in the staging folder.
    if (files.chunks->in_place() != in_place) return io_failure();
  } else if (!in_place && !nothing_at(staging) && !syncsafe::syncsafe_remove_dir_all(staging)) {
    return io_failure();
  }
  const std::filesystem::path target = in_place ? library : staging;
  // Both pins are named variables so that they last until the function returns, across the writing
  // and the rename.
  const sealfile::SessionKeyPin target_pin = sealfile::pin_session_key(target);
  const sealfile::SessionKeyPin library_pin = sealfile::pin_session_key(library);
  const auto drop_staging = [&] {
    // In place, the target is the library session itself, which must never be deleted on a
    // failure.
    if (!in_place) (void)syncsafe::syncsafe_remove_dir_all(staging);
  };
  if (!write_files(target, sessions_folder, files)) {
    drop_staging();
    return io_failure();
  }
  if (in_place) {
    // What is left of the staging folder the chunks waited in: folders.
    if (files.chunks != nullptr) (void)syncsafe::syncsafe_remove_dir_all(staging);
  } else {
    // Refuses to replace, so a folder that has appeared at the library path since the check above
    // makes the import fail instead of being overwritten.
    if (!syncsafe::syncsafe_rename_no_replace(staging, library)) {
      drop_staging();
      return io_failure();
    }
    // The rename changed what lies at both paths, so a key cached for either of them may no longer
    // fit.
    sealfile::forget_cached_session_key(staging);
    sealfile::forget_cached_session_key(library);
  }
  return {};
}

std::expected<void, ImportError> finish_inbox_session(const StagedSessionView& view, std::string_view library_id,
                                                      const DigestMap& digests) {
  // Held across all three steps. The marker comes first: a stop in between leaves staged files
  // with a record of their import, not an import whose files are gone without one.
  std::lock_guard lock(import_record_lock());
  if (!write_imported_marker(view.inbox_root, view.device_id, library_id, digests)) return io_failure();
  if (!remove_refusal(view.inbox_root, view.device_id, view.session)) return io_failure();
  if (!remove_claim_and_staged(view.inbox_root, view.device_id, view.session)) return io_failure();
  return {};
}

}  // namespace tavik::sync
