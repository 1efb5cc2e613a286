#pragma once
// A cut's changes to the file system, landing all together or not at all.
//
// Everything is made first, out of sight: a new session is built in a
// dot-named stage folder (the library lists no folder whose name begins
// with a dot), and every file of the cut session that changes is written
// whole under a temporary name beside it, sealed for its real name. Only
// then does commit() swap the new content in, one rename each: the stage
// folder becomes the new session, each prepared file trades places with
// the file it replaces, and files and folders that go are moved into a
// dot-named work folder. Should any of those renames fail, the ones made
// are undone in reverse order, so the cut session is left byte for byte as
// it was and no new session appears. Once all have succeeded the replaced
// contents and the work folder are deleted.
//
// The work folder keeps a journal of all this (cut_journal.h), flushed
// before each step, so that a cut the process did not live through is dealt
// with at the next start (finish_interrupted_cuts): one that died before
// its commit is taken back, one that died during or after it is finished.
// A commit whose undo failed, or whose clean-up left something, stays in
// the journal for that start too.
//
// Before it swaps anything, commit() checks under the cut session's folder
// lock that none of the files the cut read has changed since (a title or
// speaker edit beside the cut); it then refuses instead of undoing that
// edit.
//
// Thread contract: one thread owns a CutCommit; blocking file work. The
// caller must not hold the cut session's folder lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cut_journal.h"
#include "cut_plan.h"
#include "tavik/syncsafe/writer_temporary.h"

namespace tavik::editing {

class CutCommit {
 public:
  // `folder` is the session being cut; `sessions_root` holds the stage and
  // trash folders.
  CutCommit(std::filesystem::path folder, std::filesystem::path sessions_root);
  ~CutCommit();
  CutCommit(const CutCommit&) = delete;
  CutCommit& operator=(const CutCommit&) = delete;

  // Remembers the file as it is now; commit() refuses when it changed.
  void watch(const std::filesystem::path& path);

  // A new dot-named folder in the sessions root to build a session in,
  // created empty; it is published as `final` at commit.
  EditResult<std::filesystem::path> stage_folder(const std::filesystem::path& final);

  // New content for a file of the cut session, written now under a
  // temporary name and swapped in at commit. A missing target is created.
  EditResult<void> replace_text(const std::filesystem::path& target, std::string_view text);
  EditResult<void> replace_lines(const std::filesystem::path& target, const std::vector<std::string>& lines);
  EditResult<void> replace_wav(const std::filesystem::path& target, std::span<const std::int16_t> samples,
                               std::uint32_t sample_rate);

  // A file or folder of the cut session that goes at commit; one that does
  // not exist then is passed over.
  void remove(const std::filesystem::path& target);

  // Errors: Config when a watched file changed or the published name is
  // taken; Io when a rename fails (everything undone).
  EditResult<void> commit();

 private:
  struct Replacement {
    std::filesystem::path target;
    std::filesystem::path temp;
  };
  struct Stamp {
    std::filesystem::path path;
    std::optional<std::string> identity;  // none: the file did not exist
  };
  struct Done;

  EditResult<void> check_watched() const;
  // Writes the journal as it stands, making the work folder first.
  EditResult<void> note_in_journal();
  EditResult<std::filesystem::path> prepare_temp(const std::filesystem::path& target);
  EditResult<void> apply(std::vector<Done>& done);
  // Whether every step was undone.
  bool undo(std::vector<Done>& done);
  // After a commit that went back whole: the journal says so before the
  // prepared files go.
  void back_to_preparing();
  void discard_prepared();
  std::filesystem::path trash_path();

  std::filesystem::path m_folder;
  std::filesystem::path m_sessions_root;
  std::vector<Stamp> m_watched;
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> m_stage;  // stage, final
  std::vector<Replacement> m_replacements;
  // Every temporary the journal names, held for this cut from before it
  // exists, so that no sweep takes one while the cut works; the quit
  // leaves them to the journal's recovery.
  std::vector<syncsafe::WriterTemporary> m_prepared;
  std::vector<std::filesystem::path> m_removals;
  // The work folder: the journal and what the commit removes.
  std::optional<std::filesystem::path> m_work;
  CutJournal m_journal;
  std::uint32_t m_trashed = 0;
  // The cut session had no key file when the cut began: one that sealing
  // the prepared files created goes again when the cut does not land.
  bool m_had_key_file = false;
  bool m_committed = false;
  // A half-undone commit: what is on disk is the next start's to finish.
  bool m_left_for_recovery = false;
};

// Whether anything (a link included, not followed) has the name.
bool exists_at(const std::filesystem::path& path);

// The identity of a file's current content as the file system shows it
// (inode, size, modification time); none when it does not exist.
std::optional<std::string> file_identity(const std::filesystem::path& path);

}  // namespace tavik::editing
