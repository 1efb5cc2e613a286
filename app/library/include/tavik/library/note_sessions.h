#pragma once
// Sessions made without a recording: a note-only session the user writes
// by hand (create_note_session) and a meeting brought in as Markdown texts
// (import_session, for the assistant server's import tool). Both make a new
// folder "tavik-note-<secs>" or "tavik-import-<secs>" ("-2" up to "-1000"
// when the name is taken), write a manifest of a session without audio and
// then the given texts, and give the new session id.
//
//   std::string id = TRY(create_note_session(state, {.title = "Call", .notes_md = "# Notes"}));
//
// An import writes its texts first and its manifest last, and removes the
// folder when a write fails, so the library never lists a half-written
// imported session. A note session's failure leaves its folder.
//
// Thread contract: any thread; blocking file work. Neither takes a lock of
// its own: the folder's creation is atomic, and each file write takes the
// file's path lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"

namespace tavik::library {

// The argument `req` of create_note_session (object form, or an array of
// two or three members in this order).
struct CreateNoteRequest {
  std::optional<std::string> title = {};  // blank or null: no title
  std::string notes_md;                   // required; may be empty
  std::vector<std::string> tag_ids = {};  // absent: none
};

const json::Record<CreateNoteRequest>& json_record(json::Tag<CreateNoteRequest>);

// A meeting brought in as text. A text counts when it is not blank.
struct ImportSessionRequest {
  std::optional<std::string> title = {};
  std::optional<std::int64_t> occurred_at = {};  // unix seconds; now when absent
  std::optional<std::string> transcript_md = {};
  std::optional<std::string> summary_md = {};
  std::optional<std::string> notes_md = {};
  std::vector<std::string> tag_ids = {};
};

// Its arguments as a client sends them: an object (other members ignored,
// a repeated one refused) or an array in member order, shorter arrays
// leaving the last members absent. A null member is absent, except
// tag_ids, which must be an array of strings; occurred_at must be a whole
// number written without fraction or exponent.
const json::Record<ImportSessionRequest>& json_record(json::Tag<ImportSessionRequest>);
// The same, with an empty array and every type but object and array refused.
json::Result<ImportSessionRequest> read_import_session_request(const json::Value& arguments);

// The largest text an import takes, per text, in bytes.
inline constexpr std::size_t MAX_IMPORT_TEXT_BYTES = 16 * 1024 * 1024;

// Creates <profile>/sessions/<prefix><number>, or the first free name with
// "-2" to "-1000" appended, and gives the name. Errors: Io "mkdir sessions:
// {error}", "mkdir session: {error}" (the last error other than a taken
// name), "mkdir session: {base} and 999 names after it are taken".
std::expected<std::string, foundation::AppError> create_unique_session_folder(const foundation::AppState& state,
                                                                              std::string_view prefix,
                                                                              std::int64_t number);

// A note-only session. Errors: those of create_unique_session_folder and
// of writing the manifest; Io "write notes.md: {error}".
std::expected<std::string, foundation::AppError> create_note_session(const foundation::AppState& state,
                                                                     const CreateNoteRequest& request);

// A session from texts (trimmed before they are stored). Errors, before
// anything is created: Config "import_session: need at least one of
// transcript_md / summary_md / notes_md"; Config "import_session: {name}
// is larger than {n} bytes"; Config "import_session: occurred_at must lie
// between 2000 and two days from now". Then those of
// create_unique_session_folder and of writing the manifest, and Io "write
// {path}: {error}".
std::expected<std::string, foundation::AppError> import_session(const foundation::AppState& state,
                                                                const ImportSessionRequest& request);

}  // namespace tavik::library
