#pragma once
// notes.json of a session (the timed notes typed during a recording: runs
// of text stamped on the session timeline, and notes tied to a moment and a
// speaker) and the lines the search and the exports read from it.
//
// Thread contract: load_note_document blocks on one file; the rest is pure.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/recording/nested_session_records.h"

namespace tavik::library {

struct NoteDocument {
  std::vector<recording::NoteRun> runs;
  std::vector<recording::NoteAnnotation> annotations;
};

const json::Record<NoteDocument>& json_record(json::Tag<NoteDocument>);

// <folder>/notes.json, plain or sealed; nothing when it is missing, cannot
// be read or does not parse. Writes nothing.
std::optional<NoteDocument> load_note_document(const std::filesystem::path& folder);

// The note lines, in order: the typed text of all runs joined and cut at
// line feeds, each piece trimmed of spaces and tabs, empty pieces left out,
// as "[time] Note: text" (time: the smallest stamp of the runs that gave
// the piece a character) or "Note: text"; then each annotation as
// "[time] Note on <speaker or "the transcript">: text". Times read
// "m:ss", or "h:mm:ss" from one hour on.
std::vector<std::string> note_lines(const NoteDocument& document);

// "m:ss" below one hour, "h:mm:ss" from one hour on (whole seconds).
std::string note_time(std::uint64_t ms);

}  // namespace tavik::library
