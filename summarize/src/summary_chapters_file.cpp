/*
 * Replaces the chapters in a session's summary.json by reading the whole summary, swapping the
 * list and writing everything back. A file that cannot be read gives false, while a failed parse
 * or write gives an error.
 */
#include "tavik/summarize/summary_chapters_file.h"

#include <fmt/format.h>

#include "tavik/sealfile/session_files.h"
#include "tavik/summarize/hms.h"
#include "tavik/summarize/session_summary.h"
#include "tavik/summarize/summary_reading.h"

namespace tavik::summarize {

std::expected<bool, std::string> write_summary_chapters(const std::filesystem::path& session_folder,
                                                        std::span<const Chapter> chapters) {
  const std::filesystem::path path = session_folder / "summary.json";
  auto text = sealfile::read_session_file_text(path);
  if (!text) return false;
  auto summary = read_session_summary(*text);
  if (!summary) return std::unexpected(fmt::format("parse summary.json: {}", summary.error().to_string()));
  // The old chapters are replaced, not merged, so an empty span removes them all.
  summary->chapters.clear();
  for (const Chapter& chapter : chapters) {
    // Seconds are widened to 64 bits before the multiplication: 01:30:00 is 5400 seconds and
    // becomes 5400000 ms.
    summary->chapters.push_back(SummaryChapter{.title = chapter.title,
                                               .start_ms = std::uint64_t{parse_hms(chapter.start_hms)} * 1000,
                                               .summary = chapter.summary});
  }
  if (auto written = sealfile::write_session_file(path, write_session_summary(*summary)); !written) {
    return std::unexpected(written.error().to_string());
  }
  return true;
}

}  // namespace tavik::summarize
