#pragma once
// The Markdown of a summary (the "markdown" member and summary.md), and the
// assembly of a new summary record around it.
//
// Nothing is escaped: texts are inserted trimmed, as they stand, with
// Markdown characters, angle brackets and inner line feeds kept (the page
// shows Markdown as text only). The same input always gives the same bytes.
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/summarize/reply_reading.h"
#include "tavik/summarize/session_summary.h"

namespace tavik::summarize {

// "# title", "**TL;DR.** ...", then the action items, decisions, open
// questions and key topics blocks (each only when its list is not empty).
std::string render_summary_markdown(const SummaryStructured& summary, const std::optional<std::string>& title);

// "# title", "**Summary.** ...", the sections (a blank heading leaves its
// section out; entries are list lines or paragraphs), then the action items.
std::string render_sections_markdown(const SectionedSummary& summary, const std::optional<std::string>& title);

// Appends "## Action items" and one line per item ("- task — _owner_ (due
// when)"), or nothing for an empty list.
void render_action_items(std::string& out, const std::vector<ActionItem>& items);

// The structured members a sectioned summary is stored with: its executive
// summary as tldr (untrimmed) and its action items; the sections live only
// in its Markdown.
SummaryStructured structured_from_sectioned(const SectionedSummary& summary);

// The record the summary engine stores: version 2, an empty device, no
// chapters or skipped windows, turn count 0, not user-edited, no language.
SessionSummary new_session_summary(std::string session_id, std::string provider, std::string model,
                                   std::int64_t generated_at_unix_seconds, std::string source_inputs_hash,
                                   SummaryStructured structured, std::string markdown);

}  // namespace tavik::summarize
