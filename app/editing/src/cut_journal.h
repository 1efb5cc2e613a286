#pragma once
// The record a cut keeps of its work while it runs, so that the start after
// a crash can tell which side of the commit the cut reached and either
// finish it or take it back (finish_interrupted_cuts).
//
// It lives in the cut's own dot-named work folder in the sessions root
// (".cut-trash-<pid>-<n>", which also takes what the commit removes) as
// "journal.json", and is rewritten whole and flushed before each new thing
// it names is made: a stage folder, a prepared file. Its state is
// "preparing" until every prepared file is written and the watched files
// were found unchanged; "committing" is written, with the identity of each
// prepared file, before the first rename of the commit. Paths are relative
// to the sessions root, so a profile copied elsewhere still names its own
// files.
//
// Thread contract: pure functions apart from the file reads and writes;
// any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/json/json.h"

namespace tavik::editing {

inline constexpr std::string_view CUT_JOURNAL_NAME = "journal.json";
inline constexpr std::string_view CUT_WORK_PREFIX = ".cut-trash-";
inline constexpr std::string_view CUT_STAGE_SUFFIX = ".splitting";
inline constexpr std::string_view CUT_PREPARING = "preparing";
inline constexpr std::string_view CUT_COMMITTING = "committing";

struct CutJournalFile {
  std::string target;  // the file of the cut session the prepared one replaces
  std::string temp;    // where the prepared content waits
  // The prepared file's identity (file_identity), set when committing.
  std::string prepared;
  bool operator==(const CutJournalFile&) const = default;
};

struct CutJournal {
  std::string state{CUT_PREPARING};
  std::string folder;  // the session being cut
  // The cut session had a key file before the cut: one made by sealing the
  // prepared files goes again when the cut is taken back.
  bool had_key_file = false;
  std::optional<std::string> stage;      // the new session's stage folder
  std::optional<std::string> published;  // the name the stage takes
  std::vector<CutJournalFile> files;
  std::vector<std::string> removals;
  bool operator==(const CutJournal&) const = default;
};

const json::Record<CutJournalFile>& json_record(json::Tag<CutJournalFile>);
const json::Record<CutJournal>& json_record(json::Tag<CutJournal>);

// The path relative to the sessions root as the journal stores it.
std::string journal_relative(const std::filesystem::path& sessions_root, const std::filesystem::path& path);

// The journal's relative path resolved below the sessions root; none for an
// absolute path, an empty one or one with a "." or ".." component.
std::optional<std::filesystem::path> journal_resolve(const std::filesystem::path& sessions_root,
                                                     std::string_view relative);

// Writes the journal whole and flushed.
base::IoResult<void> write_cut_journal(const std::filesystem::path& work_folder, const CutJournal& journal);

}  // namespace tavik::editing
