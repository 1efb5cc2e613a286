#pragma once
// What a migration that walks every session has finished with, between its
// runs: the session folder names, in a small JSON file beside the ledger
// ({"finished": [...]}). A run that leaves sessions waiting then renders
// only what is left the next time instead of the whole library again. The
// file is written every few sessions and at the end of a run (a kill in
// between repeats at most those few), and removed once a run leaves
// nothing waiting. A file that is missing, unreadable or does not parse
// reads as no progress: the work is only done again, never lost.
//
// Thread contract: one migration job uses one instance on its own thread;
// a migration never runs twice at once, so the file has one writer.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace tavik::migrations {

// <ledger's folder>/migrations.<id>.progress.json
std::filesystem::path session_progress_path(const std::filesystem::path& ledger, std::string_view id);

class SessionProgress {
 public:
  static constexpr std::size_t SAVE_EVERY = 16;

  explicit SessionProgress(std::filesystem::path file);

  bool finished(std::string_view session) const { return m_finished.contains(session); }
  // Records the session; writes the file every SAVE_EVERY new sessions.
  void finish(std::string session);
  // Writes what is not written yet. A failure is logged (once per run) and
  // costs only a repeat of that work.
  void save();
  // Removes the file: the migration is done with every session.
  void clear();

 private:
  std::filesystem::path m_file;
  std::set<std::string, std::less<>> m_finished;
  std::size_t m_unsaved = 0;
  bool m_warned = false;
};

}  // namespace tavik::migrations
