/*
 * Puts one session together as a single Markdown document and saves text to a file the user chose.
 * The export checks that the vault is open, that the id is valid and that the folder exists, and
 * fails if one of these does not hold. After that, a part that is missing, unreadable or blank is
 * left out without an error. Texts taken from session files have their headings moved down a
 * level, so that the document's title stays the one top heading.
 */
#include "tavik/library/markdown_export.h"

#include <fmt/format.h>

#include <ctime>
#include <vector>

#include "tavik/foundation/profile.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/unicode_text.h"
#include "tavik/live_pipeline/session_notes.h"
#include "tavik/recording/manifest_timeline.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/summarize/chapters.h"
#include "tavik/syncsafe/file_modes.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

// "%Y-%m-%d %H:%M" in local time; none when the time is no calendar date.
std::optional<std::string> date_text(std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return std::nullopt;
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> length_text(std::uint64_t ms) {
  // 3725000 ms gives "1 h 2 min", 125000 ms gives "2 min" and 500 ms gives "0 s". Remainders are
  // cut off, not rounded, and a length of zero gives no text.
  if (ms == 0) return std::nullopt;
  const std::uint64_t seconds = ms / 1000;
  if (ms >= 3'600'000) return fmt::format("{} h {} min", ms / 3'600'000, (seconds % 3600) / 60);
  if (seconds >= 60) return fmt::format("{} min", seconds / 60);
  return fmt::format("{} s", seconds);
}

std::string trimmed(std::string_view text) { return std::string(trim_white(text)); }

}  // namespace

// A failed read and a blank text give the same empty result, so callers cannot tell a missing file
// from an empty one.
std::optional<std::string> read_nonblank_session_text(const fs::path& folder, std::string_view name) {
  auto text = sealfile::read_session_file_text(folder / name);
  if (!text || is_blank(*text)) return std::nullopt;
  return std::move(*text);
}

// Drops leading white space, then the first line if it starts with "# ". "\n# Title\nBody" gives
// "Body", while "## Part" stays because it is no title. A title with no line after it leaves
// nothing. The result points into the argument, which must outlive it.
std::string_view strip_leading_title_line(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The character is read through a copy of the position, so the first one that is not white
    // space stays in the text.
    std::size_t next = pos;
    if (!is_white_space(next_char(text, next))) break;
    pos = next;
  }
  const std::string_view rest = text.substr(pos);
  if (!rest.starts_with("# ")) return rest;
  const std::size_t line_end = rest.find('\n');
  return line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
}

// Adds one "#" to headings of one to five, so "# A" becomes "## A". Six stay as they are, since
// Markdown has no seventh level, and "#tag" stays because no space follows the hashes. Line ends
// are normalised on the way: "a\r\nb\n" comes out as "a\nb", without the final newline.
std::string demote_markdown_headings(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // The two differ only when a newline ended the line, so a carriage return at the very end of
    // the text is kept.
    if (next != start + line.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out.push_back('\n');
    const std::string_view line = lines[i];
    const std::size_t hashes = line.find_first_not_of('#');
    if (hashes != std::string_view::npos && hashes >= 1 && hashes <= 5 && line[hashes] == ' ') out.push_back('#');
    out.append(line);
  }
  return out;
}

std::expected<std::string, AppError> export_session_markdown(const foundation::AppState& state,
                                                             std::string_view session_id) {
  // The vault holds content keys exactly while it is open.
  if (!sealfile::has_content_key()) return std::unexpected(AppError::vault_locked());
  // The id is used to form the folder path below, so it is checked before that path is built.
  if (!is_valid_session_id(session_id)) {
    return std::unexpected(AppError::config(fmt::format("invalid session id: {}", session_id)));
  }
  const fs::path folder = foundation::session_dir(state.profile_dir(), session_id);
  std::error_code error;
  // With the error code passed in, a failed check returns false instead of throwing and is
  // reported as a session that was not found.
  if (!fs::is_directory(folder, error)) return std::unexpected(AppError::session_not_found(std::string(session_id)));

  // A manifest that cannot be read does not stop the export: the date and length line is left out
  // and the title becomes "Recording".
  const std::optional<recording::SessionManifest> manifest = read_manifest_in_folder(folder);
  const std::optional<std::string> date = manifest ? date_text(manifest->created_at_unix_seconds) : std::nullopt;
  const std::optional<std::string> length =
      manifest ? length_text(recording::manifest_duration_ms(*manifest)) : std::nullopt;
  // A title from anywhere (a rename, a phone, an assistant's import) is the
  // heading's one line.
  std::string title = manifest && manifest->title ? on_one_line(*manifest->title) : std::string();
  if (title.empty()) title = date ? *date : "Recording";

  std::string doc = fmt::format("# {}\n\n", title);
  if (date || length) {
    // The escaped bytes are a middle dot in UTF-8, put in only when both parts are there, as in
    // "2024-05-01 09:30 · 1 h 2 min".
    doc += date && length ? fmt::format("{} \xC2\xB7 {}", *date, *length) : date ? *date : *length;
    doc += "\n\n";
  }
  if (const auto summary = read_nonblank_session_text(folder, "summary.md")) {
    // The title line has to go before the headings are moved down; in the other order it would
    // already read "## " and no longer be recognised.
    doc += fmt::format("## Summary\n\n{}\n\n", trimmed(demote_markdown_headings(strip_leading_title_line(*summary))));
  }
  if (auto bytes = sealfile::read_session_file_text(folder / "chapters.json")) {
    if (const auto chapters = summarize::parse_session_chapters(*bytes); chapters && !chapters->chapters.empty()) {
      doc += "## Chapters\n\n";
      for (const auto& chapter : chapters->chapters) {
        // Put on one line, because a line break in a title or summary could end the list item
        // early.
        doc += fmt::format("- [{}] **{}**", chapter.start_hms, on_one_line(chapter.title));
        if (chapter.summary && !is_blank(*chapter.summary)) {
          doc += fmt::format(": {}\n", on_one_line(*chapter.summary));
        } else {
          doc += "\n";
        }
      }
      doc += "\n";
    }
  }
  // Two sources share one section: the text of notes.md first, then the lines made from the notes
  // document, with a blank line between entries.
  std::vector<std::string> notes;
  if (const auto typed = read_nonblank_session_text(folder, "notes.md")) notes.push_back(trimmed(*typed));
  if (const auto document = live_pipeline::read_notes(folder)) {
    for (auto& line : live_pipeline::note_context_lines(*document)) notes.push_back(std::move(line.first));
  }
  if (!notes.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < notes.size(); ++i) joined.append(i == 0 ? "" : "\n\n").append(notes[i]);
    doc += fmt::format("## Notes\n\n{}\n\n", trimmed(demote_markdown_headings(joined)));
  }
  if (const auto transcript = read_nonblank_session_text(folder, "transcript.md")) {
    doc += fmt::format("## Transcript\n\n{}\n\n",
                       trimmed(demote_markdown_headings(strip_leading_title_line(*transcript))));
  }
  // The sections end in blank lines, so the trim leaves the document with exactly one final
  // newline, whichever section came last.
  doc = trimmed(doc);
  doc.push_back('\n');
  return doc;
}

std::expected<void, AppError> save_text_file(const fs::path& path, std::string_view contents) {
  // A bare file name has no parent and needs no folder made.
  if (path.has_parent_path()) {
    if (auto made = syncsafe::syncsafe_create_dir_all(path.parent_path()); !made) {
      return std::unexpected(AppError::config(fmt::format("create parent dir: {}", made.error().to_string())));
    }
  }
  // A temporary file beside the target, renamed over it: a failed write
  // leaves the file the user chose as it was.
  if (auto written = syncsafe::syncsafe_write_atomic(path, contents); !written) {
    return std::unexpected(AppError::config(fmt::format("write: {}", written.error().to_string())));
  }
  // The user's own copy, outside the profile: the mode their file-creation
  // mask gives, not the profile's private one.
  if (auto opened = syncsafe::give_user_file_mode(path); !opened) {
    return std::unexpected(AppError::config(fmt::format("write: {}", opened.error().to_string())));
  }
  return {};
}

}  // namespace tavik::library
