/*
 * Keeps a ChaptersSkip record as one JSON file in a given folder, and reads it back or removes it.
 * No operation hands an error to its caller: failed writes and removals are logged as warnings,
 * and a failed read gives an empty result.
 */
#include "tavik/assistants/chapters_skip.h"

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::assistants {

const json::Record<ChaptersSkip>& json_record(json::Tag<ChaptersSkip>) {
  static const json::Record<ChaptersSkip> record("ChaptersSkip",
                                                 {
                                                     json::field<&ChaptersSkip::reason>("reason"),
                                                     json::field<&ChaptersSkip::at_unix_seconds>("at_unix_seconds"),
                                                 });
  return record;
}

void write_chapters_skip(const std::filesystem::path& folder, const ChaptersSkip& skip) {
  auto text = json::write(skip);
  // A record that can't be turned into JSON leaves the file as it was, because nothing has been
  // written yet.
  if (!text) {
    TAVIK_LOG_WARN(log_target::CHAPTERS, "{} not written: {}", CHAPTERS_SKIP_FILE, text.error().to_string());
    return;
  }
  if (auto written = sealfile::write_session_file(folder / CHAPTERS_SKIP_FILE, *text); !written) {
    TAVIK_LOG_WARN(log_target::CHAPTERS, "{} not written: {}", CHAPTERS_SKIP_FILE, written.error().to_string());
  }
}

// A missing file, an unreadable one and one that doesn't parse all give nullopt without a log
// line, so a caller can't tell them apart.
std::optional<ChaptersSkip> read_chapters_skip(const std::filesystem::path& folder) {
  auto text = sealfile::read_session_file_text(folder / CHAPTERS_SKIP_FILE);
  if (!text) return std::nullopt;
  auto skip = json::read<ChaptersSkip>(*text);
  if (!skip) return std::nullopt;
  return std::move(*skip);
}

void remove_chapters_skip(const std::filesystem::path& folder) {
  auto removed = syncsafe::syncsafe_remove_file(folder / CHAPTERS_SKIP_FILE);
  // A file that is already gone is the wanted result, so callers may remove without checking
  // first.
  if (!removed && !removed.error().is(std::errc::no_such_file_or_directory)) {
    TAVIK_LOG_WARN(log_target::CHAPTERS, "{} not removed: {}", CHAPTERS_SKIP_FILE, removed.error().to_string());
  }
}

}  // namespace tavik::assistants
