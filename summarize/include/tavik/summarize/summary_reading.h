#pragma once
// Reading summary.json back into a SessionSummary, every stored version:
// the current form (version 2) member by member, and the older version-1
// form ({"schema_version": 1, ..., "structured": {...}}) converted into
// the current one. The five content members (tldr and the four lists) are
// read with the tolerant readers of model replies; the other members
// strictly by kind.
//
// Pure; any thread. Callers read the file through the sealed-aware session
// file access and pass the plain bytes.

#include <string_view>

#include "tavik/json/error.h"
#include "tavik/json/value.h"
#include "tavik/summarize/session_summary.h"

namespace tavik::summarize {

// The record, or one message: the JSON reader's syntax error (with line and
// column) for text that is not JSON, "summary without a version",
// "summary v{N} is newer than this build reads", or the first failure of
// the version's reader (no position). Nothing is returned partly read.
// Members the current form does not define are kept in their stored order;
// a version-1 document keeps nothing beyond its own members.
json::Result<SessionSummary> read_session_summary(std::string_view bytes);

// A current-form document, already parsed (an object whose "v" is 2).
// Unknown members come back in the object's key order.
json::Result<SessionSummary> deserialize_session_summary(const json::Value& document);

// One element of "chapters": a bare title string, or an object with a
// string "title", a start in "start_ms" or else as an "HH:MM:SS"
// "start_hms", and an optional string "summary".
json::Result<SummaryChapter> read_summary_chapter(const json::Value& element);

// True exactly when the bytes parse as an object whose "v" is the integer
// 2; a loaded summary for which this is false is written back in the
// current form.
bool summary_json_is_v2(std::string_view bytes);

}  // namespace tavik::summarize
