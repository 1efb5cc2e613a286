/*
 * Lands a cut in two phases: prepare under hidden or temporary names, then swap by renames. The
 * replace_* methods and stage_folder write new content and name it in the journal, while remove
 * and watch only take notes in memory. commit() takes the lock, compares the watched files, marks
 * the journal as committing and lets apply() do the renames, each recorded in a Done list that
 * undo() walks backwards on failure. Whatever has not landed is cleared by the destructor, unless
 * an undo stayed incomplete. The journal is written before the file work it describes, and that
 * order must hold for a later start to make sense of what it finds.
 */
#include "cut_commit.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "log_target.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/crypto/secret.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_files.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::editing {

namespace fs = std::filesystem;

namespace {

// Atomic because each CutCommit belongs to one thread, but several may run in the process at once,
// and two must not draw the same number.
std::atomic<std::uint64_t> g_counter{0};

// Process id and counter together: process 4711 gives "4711-0", then "4711-1". The id keeps two
// running processes apart, the counter two names within one.
std::string unique_suffix() { return fmt::format("{}-{}", ::getpid(), g_counter.fetch_add(1)); }

AppError io_at(std::string_view what, const fs::path& path, const base::IoError& error) {
  return AppError::io(fmt::format("{} {}: {}", what, path.string(), error.to_string()));
}

}  // namespace

// A link whose target is missing still counts as existing, since the link itself occupies the
// name. A status error, such as a parent folder that may not be searched, answers false.
bool exists_at(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// A rename keeps inode, size and modification time, so the identity noted for a temporary file
// still matches once it has moved to its target. The change time is left out because a rename may
// alter it. Any lstat failure gives none, not just a missing file.
std::optional<std::string> file_identity(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return fmt::format("{}:{}:{}:{}.{}", info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                     info.st_mtim.tv_nsec);
}

// One rename that succeeded, with what undo() needs to reverse it. After an exchange `from` still
// exists and holds the old content; after the other kinds `from` is vacant.
struct CutCommit::Done {
  enum class Kind : std::uint8_t { Published, Exchanged, Renamed, Trashed };
  Kind kind;
  fs::path from;  // stage, temp, temp, removed path
  fs::path to;    // final, target, target, place in the trash
};

// m_had_key_file reads m_folder, so it must stay declared after it: members are initialised in
// declaration order. It has to be taken here, before a replace_* call can seal something and
// create the key file.
CutCommit::CutCommit(fs::path folder, fs::path sessions_root)
    : m_folder(std::move(folder)),
      m_sessions_root(std::move(sessions_root)),
      m_had_key_file(exists_at(m_folder / sealfile::KEY_FILE_NAME)) {
  m_journal.folder = journal_relative(m_sessions_root, m_folder);
  m_journal.had_key_file = m_had_key_file;
}

// Also runs after commit() returned an error. A commit that was undone whole is discarded here;
// one left for recovery must keep its files.
CutCommit::~CutCommit() {
  if (!m_committed && !m_left_for_recovery) discard_prepared();
}

EditResult<void> CutCommit::note_in_journal() {
  if (!m_work) {
    const fs::path work = m_sessions_root / fmt::format("{}{}", CUT_WORK_PREFIX, unique_suffix());
    if (auto made = syncsafe::syncsafe_create_dir_all(work); !made) {
      return std::unexpected(io_at("create", work, made.error()));
    }
    // Set before the journal is written, so that discard_prepared() also removes the folder when
    // that write fails.
    m_work = work;
  }
  if (auto written = write_cut_journal(*m_work, m_journal); !written) {
    return std::unexpected(io_at("write", *m_work / CUT_JOURNAL_NAME, written.error()));
  }
  return {};
}

// The journal names the temporary file before it exists, so that no crash
// can leave one the next start does not know of.
EditResult<fs::path> CutCommit::prepare_temp(const fs::path& target) {
  const fs::path temp = m_prepared.emplace_back(target, syncsafe::AtQuit::Leave).path();
  // `prepared` stays empty until commit() fills in the identity of the finished file.
  m_journal.files.push_back(CutJournalFile{.target = journal_relative(m_sessions_root, target),
                                           .temp = journal_relative(m_sessions_root, temp),
                                           .prepared = {}});
  TRY(note_in_journal());
  return temp;
}

// Call it before reading the file: a change between the read and a later stamp would go unnoticed.
// A missing file is stamped too, so one that appears before the commit counts as a change.
void CutCommit::watch(const fs::path& path) { m_watched.push_back(Stamp{path, file_identity(path)}); }

// There is one stage per CutCommit: a second call would overwrite the first in the journal and in
// m_stage.
EditResult<fs::path> CutCommit::stage_folder(const fs::path& final) {
  // Sealed files written into the stage need it to count as a session
  // folder, which a hidden folder does under this name form only.
  const fs::path stage =
      m_sessions_root / fmt::format(".{}-{}{}", final.filename().string(), unique_suffix(), CUT_STAGE_SUFFIX);
  m_journal.stage = journal_relative(m_sessions_root, stage);
  m_journal.published = journal_relative(m_sessions_root, final);
  TRY(note_in_journal());
  if (auto made = syncsafe::syncsafe_create_dir_all(stage); !made) return std::unexpected(io_at("create", stage, made.error()));
  // Set only once the folder exists, because apply() tries to publish whatever is set here.
  m_stage = std::pair(stage, final);
  return stage;
}

EditResult<void> CutCommit::replace_text(const fs::path& target, std::string_view text) {
  // Sealing may give the session its key file: the journal comes first.
  const fs::path temp = TRY(prepare_temp(target));
  // Sealed for the target, not for the temporary name, since the bytes will be read under the
  // target's name. An empty result means the text is written as it is.
  auto sealed = sealfile::seal_for_session_file(target, crypto::as_bytes(text));
  if (!sealed) return std::unexpected(io_at("seal", target, sealed.error()));
  const std::string_view bytes =
      *sealed ? std::string_view(reinterpret_cast<const char*>((*sealed)->data()), (*sealed)->size()) : text;
  // A failed write leaves no file under the temporary name.
  if (auto written = syncsafe::syncsafe_write_durable(temp, bytes); !written) {
    return std::unexpected(io_at("write", target, written.error()));
  }
  // Recorded only after the durable write, so commit() never swaps in a file that is half written.
  m_replacements.push_back({target, temp});
  return {};
}

// A failure after prepare_temp() leaves a journal entry but no replacement. The caller may
// therefore carry on and commit without this file, as trim_logs does.
EditResult<void> CutCommit::replace_lines(const fs::path& target, const std::vector<std::string>& lines) {
  const fs::path temp = TRY(prepare_temp(target));
  auto content = session_store::encode_line_file(target, lines);
  if (!content) return std::unexpected(io_at("seal", target, content.error()));
  if (auto written = syncsafe::syncsafe_write_durable(temp, *content); !written) {
    return std::unexpected(io_at("write", target, written.error()));
  }
  m_replacements.push_back({target, temp});
  return {};
}

EditResult<void> CutCommit::replace_wav(const fs::path& target, std::span<const std::int16_t> samples,
                                        std::uint32_t sample_rate) {
  const fs::path temp = TRY(prepare_temp(target));
  if (auto written = transcript::write_wav_file_as(temp, target, samples, sample_rate); !written) {
    return std::unexpected(AppError::io(fmt::format("write {}: {}", target.string(), written.error().error.to_string())));
  }
  m_replacements.push_back({target, temp});
  return {};
}

void CutCommit::remove(const fs::path& target) { m_removals.push_back(target); }

EditResult<void> CutCommit::check_watched() const {
  for (const Stamp& stamp : m_watched) {
    // Two missing files compare equal, as both identities are none; a file that appeared, went or
    // changed differs.
    if (file_identity(stamp.path) != stamp.identity) {
      return std::unexpected(AppError::config("the session changed while it was being cut; nothing was cut"));
    }
  }
  return {};
}

// Numbered rather than named after the target, so that two removed items with the same file name
// cannot collide. It needs m_work, which commit() has set by writing the journal first.
fs::path CutCommit::trash_path() { return *m_work / std::to_string(m_trashed++); }

// Each step enters `done` only after it succeeded, so on an error the list holds exactly the moves
// to reverse. Publishing comes first: a session name already taken then refuses the cut with
// nothing to undo.
EditResult<void> CutCommit::apply(std::vector<Done>& done) {
  if (m_stage) {
    const auto& [stage, final] = *m_stage;
    if (auto published = syncsafe::syncsafe_rename_no_replace(stage, final); !published) {
      if (published.error().is(std::errc::file_exists) || published.error().is(std::errc::directory_not_empty)) {
        return std::unexpected(AppError::config(fmt::format("session {} already exists", final.filename().string())));
      }
      return std::unexpected(io_at("publish", final, published.error()));
    }
    done.push_back({Done::Kind::Published, stage, final});
  }
  for (const Replacement& replacement : m_replacements) {
    // An exchange needs both names to exist, and it keeps the old content under the temporary name
    // for undo(). A target that does not exist yet takes a plain rename.
    if (exists_at(replacement.target)) {
      if (auto swapped = syncsafe::syncsafe_exchange(replacement.temp, replacement.target); !swapped) {
        return std::unexpected(io_at("replace", replacement.target, swapped.error()));
      }
      done.push_back({Done::Kind::Exchanged, replacement.temp, replacement.target});
    } else {
      if (auto renamed = syncsafe::syncsafe_rename(replacement.temp, replacement.target); !renamed) {
        return std::unexpected(io_at("replace", replacement.target, renamed.error()));
      }
      done.push_back({Done::Kind::Renamed, replacement.temp, replacement.target});
    }
  }
  for (const fs::path& target : m_removals) {
    if (!exists_at(target)) continue;
    const fs::path place = trash_path();
    if (auto made = syncsafe::syncsafe_create_dir_all(place.parent_path()); !made) {
      return std::unexpected(io_at("create", place.parent_path(), made.error()));
    }
    if (auto moved = syncsafe::syncsafe_rename(target, place); !moved) {
      return std::unexpected(io_at("remove", target, moved.error()));
    }
    done.push_back({Done::Kind::Trashed, target, place});
  }
  return {};
}

// Carries on after a failed step, so that as much as possible is put back. An exchange is its own
// inverse; the other kinds are renamed from `to` back to `from`.
bool CutCommit::undo(std::vector<Done>& done) {
  bool whole = true;
  for (auto step = done.rbegin(); step != done.rend(); ++step) {
    base::IoResult<void> undone;
    switch (step->kind) {
      case Done::Kind::Exchanged: undone = syncsafe::syncsafe_exchange(step->from, step->to); break;
      case Done::Kind::Published:
      case Done::Kind::Renamed:
      case Done::Kind::Trashed: undone = syncsafe::syncsafe_rename(step->to, step->from); break;
    }
    if (!undone) {
      whole = false;
      TAVIK_LOG_WARN(LOG_TARGET, "cut: could not undo {}: {}", step->to.string(), undone.error().to_string());
    }
  }
  done.clear();
  return whole;
}

void CutCommit::back_to_preparing() {
  // The journal on disk says committing by now. Left so, the next start would finish a cut that
  // the caller was told had failed.
  m_journal.state = CUT_PREPARING;
  if (note_in_journal()) return;
  // Without a journal the next start takes nothing for a landed cut.
  if (auto removed = syncsafe::syncsafe_remove_file(*m_work / CUT_JOURNAL_NAME); !removed) {
    TAVIK_LOG_WARN(LOG_TARGET, "cut: could not withdraw the journal in {}: {}", m_work->string(),
                   removed.error().to_string());
  }
}

// After a whole undo the temporaries and the stage are back under their prepared names with the
// new content, so deleting them does not touch the session. Failures are ignored: this is clean-up
// with no caller to report to.
void CutCommit::discard_prepared() {
  for (const Replacement& replacement : m_replacements) {
    if (exists_at(replacement.temp)) (void)syncsafe::syncsafe_remove_file(replacement.temp);
  }
  m_replacements.clear();
  if (m_stage) {
    if (exists_at(m_stage->first)) (void)syncsafe::syncsafe_remove_dir_all(m_stage->first);
    sealfile::forget_cached_session_key(m_stage->first);
    m_stage.reset();
  }
  if (!m_had_key_file && exists_at(m_folder / sealfile::KEY_FILE_NAME)) {
    (void)syncsafe::syncsafe_remove_file(m_folder / sealfile::KEY_FILE_NAME);
    sealfile::forget_cached_session_key(m_folder);
  }
  // The journal goes last: until then the next start can finish the job.
  if (m_work && exists_at(*m_work)) (void)syncsafe::syncsafe_remove_dir_all(*m_work);
}

EditResult<void> CutCommit::commit() {
  std::vector<Done> done;
  {
    const std::optional<sealfile::PathLockGuard> lock = sealfile::lock_session_file(m_folder / "manifest.json");
    // Checked under the lock that is held until the renames are done. Refusing here leaves the
    // journal in its preparing state, and the destructor discards the rest.
    if (auto unchanged = check_watched(); !unchanged) return unchanged;
    // From here on the cut lands: a crash leaves the next start to finish
    // it from what the journal names.
    for (const Replacement& replacement : m_replacements) {
      const std::string temp = journal_relative(m_sessions_root, replacement.temp);
      // Taken now because the temporaries have their final content. The entry is found by its
      // temporary path, as the journal may also hold entries whose preparation failed.
      auto identity = file_identity(replacement.temp);
      if (!identity) return std::unexpected(io_at("read", replacement.temp, base::IoError::last_os_error()));
      for (CutJournalFile& file : m_journal.files) {
        if (file.temp == temp) file.prepared = *identity;
      }
    }
    m_journal.removals.clear();
    for (const fs::path& target : m_removals) m_journal.removals.push_back(journal_relative(m_sessions_root, target));
    m_journal.state = CUT_COMMITTING;
    // The turning point: this must be on disk before the first rename. If writing it fails, no
    // rename has been made.
    TRY(note_in_journal());
    if (auto applied = apply(done); !applied) {
      if (undo(done)) {
        back_to_preparing();
      } else {
        // Keeps the destructor away from the temporaries: after an exchange that was not undone,
        // one of them may hold the only copy of the session's old content.
        m_left_for_recovery = true;
        TAVIK_LOG_ERROR(LOG_TARGET, "cut: the commit in {} could not be undone; the next start finishes it",
                        m_folder.string());
      }
      return applied;
    }
  }
  // Set before the clean-up, whose failures are only logged: the cut has landed and commit()
  // reports success either way.
  m_committed = true;
  // What the replacements displaced and what was removed, now unreachable.
  bool clean = true;
  for (const Done& step : done) {
    // Only an exchange leaves something at `from`, the displaced old file. Removed items lie in
    // the work folder and go with it.
    if (step.kind != Done::Kind::Exchanged) continue;
    if (auto removed = syncsafe::syncsafe_remove_file(step.from); !removed) {
      clean = false;
      TAVIK_LOG_WARN(LOG_TARGET, "cut: left {} behind for the next start: {}", step.from.string(),
                     removed.error().to_string());
    }
  }
  // The journal stays with the work folder until everything else has gone.
  if (clean) {
    if (auto removed = syncsafe::syncsafe_remove_dir_all(*m_work); !removed) {
      TAVIK_LOG_WARN(LOG_TARGET, "cut: left {} behind for the next start: {}", m_work->string(),
                     removed.error().to_string());
    }
  }
  // The stage's key was cached under the stage's name; the session now
  // reads it from its key file under its own.
  if (m_stage) sealfile::forget_cached_session_key(m_stage->first);
  return {};
}

}  // namespace tavik::editing
