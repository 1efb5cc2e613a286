/*
 * Reads a session's notes and turns them into lines of text with an optional time. A file that
 * cannot be read and text that does not decode both come back as nullopt. The text of the runs is
 * treated as one stream, so a line may begin in one run and end in another; it is cut at newlines
 * and blank lines vanish. The lines of the runs come first, the annotations after them, both in
 * document order rather than sorted by time.
 */
#include "tavik/live_pipeline/session_notes.h"

#include <fmt/format.h>

#include <algorithm>

#include "tavik/sealfile/session_files.h"

namespace tavik::live_pipeline {
namespace {

// The line being collected while the runs are walked.
struct NoteLine {
  std::string text;
  std::optional<std::uint32_t> stamp_ms;
};

// Ends the current line: stripped of spaces and tabs at both ends, kept
// when anything remains; a new empty line without a stamp follows.
void flush_note_line(NoteLine& line, std::vector<NoteLine>& out) {
  const std::size_t begin = line.text.find_first_not_of(" \t");
  if (begin != std::string::npos) {
    const std::size_t end = line.text.find_last_not_of(" \t");
    // The stamp is kept whatever was stripped: one that came only from a leading space still
    // counts.
    out.push_back(NoteLine{line.text.substr(begin, end - begin + 1), line.stamp_ms});
  }
  line = NoteLine{};
}

std::vector<NoteLine> split_note_lines(const std::vector<NoteRun>& runs) {
  std::vector<NoteLine> lines;
  NoteLine current;
  for (const NoteRun& run : runs) {
    for (const char c : run.text) {
      if (c == '\n') {
        flush_note_line(current, lines);
        continue;
      }
      current.text.push_back(c);
      // The earliest stamp of a line wins: runs at 5000 and 3000 on one line give 3000. A run
      // without a stamp changes nothing.
      if (run.stamp_ms) current.stamp_ms = std::min(current.stamp_ms.value_or(*run.stamp_ms), *run.stamp_ms);
    }
  }
  // Text after the last newline would be lost without this.
  flush_note_line(current, lines);
  return lines;
}

}  // namespace

const json::Record<NoteDocument>& json_record(json::Tag<NoteDocument>) {
  using D = NoteDocument;
  static const json::Record<D> record("NoteDocument", {
                                                          json::field<&D::runs>("runs").defaulted(),
                                                          json::field<&D::annotations>("annotations").defaulted(),
                                                      });
  return record;
}

std::optional<NoteDocument> parse_notes(std::string_view text) {
  auto document = json::read<NoteDocument>(text);
  if (!document) return std::nullopt;
  return std::move(*document);
}

std::optional<NoteDocument> read_notes(const std::filesystem::path& session_folder) {
  auto text = sealfile::read_session_file_text(session_folder / SESSION_NOTES_FILE);
  if (!text) return std::nullopt;
  return parse_notes(*text);
}

// Hours appear from 3'600'000 ms on, as 1:00:00; 65'999 ms gives 1:05, fractions of a second being
// cut.
std::string format_note_time(std::uint32_t ms) {
  const std::uint32_t hours = ms / 3'600'000;
  const std::uint32_t minutes = ms / 60'000 % 60;
  const std::uint32_t seconds = ms / 1000 % 60;
  if (ms > 3'599'999) return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
  return fmt::format("{}:{:02}", minutes, seconds);
}

std::vector<NoteContextLine> note_context_lines(const NoteDocument& document) {
  std::vector<NoteContextLine> out;
  for (NoteLine& line : split_note_lines(document.runs)) {
    if (line.stamp_ms) {
      out.emplace_back(fmt::format("[{}] Note: {}", format_note_time(*line.stamp_ms), line.text), line.stamp_ms);
    } else {
      out.emplace_back("Note: " + line.text, std::nullopt);
    }
  }
  for (const NoteAnnotation& note : document.annotations) {
    out.emplace_back(fmt::format("[{}] Note on {}: {}", format_note_time(note.at_ms),
                                 note.speaker.value_or("the transcript"), note.text),
                     note.at_ms);
  }
  return out;
}

}  // namespace tavik::live_pipeline
