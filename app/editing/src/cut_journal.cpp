/*
 * Stores a cut's journal as JSON, with its paths as text relative to the sessions root, and turns
 * such text back into paths. The two records tie the structs to their JSON keys; of the path
 * functions, journal_resolve refuses what journal_relative yields for a path outside the root.
 */
#include "cut_journal.h"

#include "tavik/syncsafe/operations.h"

namespace tavik::editing {

namespace fs = std::filesystem;

const json::Record<CutJournalFile>& json_record(json::Tag<CutJournalFile>) {
  // Built once, on the first call. The quoted keys are the stored format: finish_interrupted_cuts
  // must still read a journal left by an earlier run.
  static const json::Record<CutJournalFile> record("CutJournalFile",
                                                   {
                                                       json::field<&CutJournalFile::target>("target"),
                                                       json::field<&CutJournalFile::temp>("temp"),
                                                       json::field<&CutJournalFile::prepared>("prepared"),
                                                   });
  return record;
}

const json::Record<CutJournal>& json_record(json::Tag<CutJournal>) {
  static const json::Record<CutJournal> record("CutJournal", {
                                                                 json::field<&CutJournal::state>("state"),
                                                                 json::field<&CutJournal::folder>("folder"),
                                                                 json::field<&CutJournal::had_key_file>("had_key_file"),
                                                                 json::field<&CutJournal::stage>("stage"),
                                                                 json::field<&CutJournal::published>("published"),
                                                                 json::field<&CutJournal::files>("files"),
                                                                 json::field<&CutJournal::removals>("removals"),
                                                             });
  return record;
}

std::string journal_relative(const fs::path& sessions_root, const fs::path& path) {
  // Works on the text of the paths alone: root /s and path /s/a/x.wav give a/x.wav, with forward
  // slashes on every platform.
  return path.lexically_relative(sessions_root).generic_string();
}

std::optional<fs::path> journal_resolve(const fs::path& sessions_root, std::string_view relative) {
  const fs::path path(relative);
  // The root name test catches a Windows path such as C:x, which names a drive yet is not
  // absolute.
  if (relative.empty() || path.is_absolute() || path.has_root_name()) return std::nullopt;
  for (const fs::path& part : path) {
    // A trailing slash yields an empty last part, so "a/" is refused too.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }
  return sessions_root / path;
}

base::IoResult<void> write_cut_journal(const fs::path& work_folder, const CutJournal& journal) {
  auto text = json::write(journal, json::Style::Pretty);
  // Fails before the journal already on disk is touched.
  if (!text) return std::unexpected(base::IoError::custom(std::errc::invalid_argument, text.error().to_string()));
  return syncsafe::syncsafe_write_durable(work_folder / CUT_JOURNAL_NAME, *text);
}

}  // namespace tavik::editing
