/*
 * Keeps the names of finished sessions in memory and mirrors them to a small JSON file. The
 * constructor fills the set from that file, finish adds to it and saves now and then, and clear
 * drops both. The unsaved count ties these together: save does nothing while it is 0, so a run has
 * to call save itself at its end to keep the last few names.
 */
#include "session_progress.h"

#include <fmt/format.h>

#include <vector>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/json/json.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::migrations {

namespace {

struct ProgressFile {
  std::vector<std::string> finished;
};

const json::Record<ProgressFile>& json_record(json::Tag<ProgressFile>) {
  static const json::Record<ProgressFile> record(
      "ProgressFile", {json::field<&ProgressFile::finished>("finished").defaulted()});
  return record;
}

}  // namespace

std::filesystem::path session_progress_path(const std::filesystem::path& ledger, std::string_view id) {
  return ledger.parent_path() / fmt::format("migrations.{}.progress.json", id);
}

SessionProgress::SessionProgress(std::filesystem::path file) : m_file(std::move(file)) {
  auto bytes = syncsafe::syncsafe_read(m_file);
  if (!bytes) return;
  auto parsed = json::read<ProgressFile>(*bytes);
  if (!parsed) {
    TAVIK_LOG_WARN(log_target::MIGRATIONS, "migrations: {} does not parse ({}); its sessions are gone over again",
                   m_file.string(), parsed.error().to_string());
    return;
  }
  m_finished.insert(parsed->finished.begin(), parsed->finished.end());
}

void SessionProgress::finish(std::string session) {
  // A name already in the set adds nothing to the count, so repeats never trigger a write.
  if (!m_finished.insert(std::move(session)).second) return;
  // With SAVE_EVERY at 16 the 16th new name saves. If that write fails the count stays at 16, so
  // the 17th name tries again.
  if (++m_unsaved >= SAVE_EVERY) save();
}

void SessionProgress::save() {
  if (m_unsaved == 0) return;
  const ProgressFile file{.finished = std::vector<std::string>(m_finished.begin(), m_finished.end())};
  auto text = json::write(file, json::Style::Pretty);
  // When the text could not be made, written holds an empty success, so both results have to be
  // checked below.
  auto written = text ? syncsafe::syncsafe_write_atomic(m_file, *text) : base::IoResult<void>{};
  if (text && written) {
    m_unsaved = 0;
    return;
  }
  if (m_warned) return;
  m_warned = true;
  TAVIK_LOG_WARN(log_target::MIGRATIONS, "migrations: progress not kept in {}: {}", m_file.string(),
                 text ? written.error().to_string() : text.error().to_string());
}

void SessionProgress::clear() {
  m_finished.clear();
  // Without this a later save would write the file back with an empty list.
  m_unsaved = 0;
  auto removed = syncsafe::syncsafe_remove_file(m_file);
  if (!removed && !removed.error().is(std::errc::no_such_file_or_directory)) {
    TAVIK_LOG_WARN(log_target::MIGRATIONS, "migrations: {} not removed: {}", m_file.string(),
                   removed.error().to_string());
  }
}

}  // namespace tavik::migrations
