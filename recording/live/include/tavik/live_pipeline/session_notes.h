#pragma once
// notes.json of a session made on a paired phone: pieces of note text
// stamped with times on the session timeline, and annotations tied to a
// moment and maybe a speaker. Phone sync stores the file as received; the
// desktop only reads it. The library search, the Markdown export and
// library Q&A read the notes as plain text lines with their times.
//
// Thread contract: pure functions apart from read_notes, which reads the
// file (plain or sealed); any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/recording/nested_session_records.h"

namespace tavik::live_pipeline {

inline constexpr std::string_view SESSION_NOTES_FILE = "notes.json";

// A piece of note text (text, stamp_ms), the pieces forming one continuous
// text, and a note tied to a moment (at_ms, speaker, text); times on the
// session timeline. The session records of the recording library.
using recording::NoteAnnotation;
using recording::NoteRun;

struct NoteDocument {
  std::vector<NoteRun> runs;
  std::vector<NoteAnnotation> annotations;
  bool operator==(const NoteDocument&) const = default;
};

const json::Record<NoteDocument>& json_record(json::Tag<NoteDocument>);

// The document, or none when the text does not decode.
std::optional<NoteDocument> parse_notes(std::string_view text);

// The folder's notes.json, or none when it is missing, cannot be read or
// opened, or does not decode. Never reports an error.
std::optional<NoteDocument> read_notes(const std::filesystem::path& session_folder);

// "1:02:03" from an hour on, "2:05" and "0:07" below.
std::string format_note_time(std::uint32_t ms);

// One line of notes as context: its text and its stamp.
using NoteContextLine = std::pair<std::string, std::optional<std::uint32_t>>;

// The runs split into lines ("[m:ss] Note: ..." or "Note: ..."), then the
// annotations ("[m:ss] Note on Ana: ..."), in that order.
std::vector<NoteContextLine> note_context_lines(const NoteDocument& document);

}  // namespace tavik::live_pipeline
