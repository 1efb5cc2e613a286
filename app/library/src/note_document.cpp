#include "tavik/library/note_document.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "tavik/sealfile/session_files.h"

namespace tavik::library {

const json::Record<NoteDocument>& json_record(json::Tag<NoteDocument>) {
  static const json::Record<NoteDocument> record("NoteDocument",
                                                 {
                                                     json::field<&NoteDocument::runs>("runs").defaulted(),
                                                     json::field<&NoteDocument::annotations>("annotations").defaulted(),
                                                 });
  return record;
}

std::optional<NoteDocument> load_note_document(const std::filesystem::path& folder) {
  auto bytes = sealfile::read_session_file(folder / "notes.json");
  if (!bytes) return std::nullopt;
  auto document =
      json::read<NoteDocument>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!document) return std::nullopt;
  return std::move(*document);
}

std::string note_time(std::uint64_t ms) {
  const std::uint64_t seconds = ms / 1000;
  if (ms >= 3'600'000) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::vector<std::string> note_lines(const NoteDocument& document) {
  std::vector<std::string> lines;
  // Each byte of the joined text with the run it came from.
  std::string joined;
  std::vector<std::size_t> run_of;
  for (std::size_t r = 0; r < document.runs.size(); ++r) {
    joined += document.runs[r].text;
    run_of.insert(run_of.end(), document.runs[r].text.size(), r);
  }
  const auto is_blank_byte = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t begin = 0;
  while (begin <= joined.size()) {
    std::size_t end = joined.find('\n', begin);
    if (end == std::string::npos) end = joined.size();
    std::size_t first = begin;
    std::size_t last = end;
    while (first < last && is_blank_byte(joined[first])) ++first;
    while (last > first && is_blank_byte(joined[last - 1])) --last;
    if (first < last) {
      std::optional<std::uint32_t> start;
      for (std::size_t i = first; i < last; ++i) {
        const auto& stamp = document.runs[run_of[i]].stamp_ms;
        if (stamp && (!start || *stamp < *start)) start = stamp;
      }
      const std::string_view text(joined.data() + first, last - first);
      lines.push_back(start ? fmt::format("[{}] Note: {}", note_time(*start), text) : fmt::format("Note: {}", text));
    }
    if (end == joined.size()) break;
    begin = end + 1;
  }
  for (const auto& annotation : document.annotations) {
    lines.push_back(fmt::format("[{}] Note on {}: {}", note_time(annotation.at_ms),
                                annotation.speaker.value_or("the transcript"), annotation.text));
  }
  return lines;
}

}  // namespace tavik::library
