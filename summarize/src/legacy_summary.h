#pragma once
// The version-1 summary document and its conversion into the current form.

#include "tavik/json/error.h"
#include "tavik/json/value.h"
#include "tavik/summarize/session_summary.h"

namespace tavik::summarize {

// Reads an object marked "schema_version": 1 and returns it converted: the
// provider and model into produced_by, the "structured" content into the
// five content members, an empty hash left out, and nothing that version 1
// did not have (chapters, skipped windows, turn count, language, unknown
// members).
json::Result<SessionSummary> read_legacy_summary(const json::Object& document);

}  // namespace tavik::summarize
