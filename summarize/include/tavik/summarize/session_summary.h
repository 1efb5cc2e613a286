#pragma once
// The stored summary of one session (summary.json), version 2, which the
// page also receives as it is: the members in their written order, the
// optional ones left out when they hold no value (never written as null).
// The record has no place for members this format does not define: reading
// drops them.
//
// All functions are pure and may be called from any thread; callers read
// and write the bytes through the session-file access.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::summarize {

// The version every writer puts.
inline constexpr std::uint32_t SESSION_SUMMARY_VERSION = 2;

struct ProducedBy {
  std::string device;    // "" from every producer here; a stored value is carried through
  std::string provider;  // the summarizer's provider, "user" or "import"
  std::string model;     // "" for "user" and "import"
  bool operator==(const ProducedBy&) const = default;
};

struct ActionItem {
  std::string task;
  std::optional<std::string> owner;  // free text
  std::optional<std::string> due;    // free text
  bool operator==(const ActionItem&) const = default;
};

struct SummaryChapter {
  std::string title;
  std::optional<std::uint64_t> start_ms;  // from the start of the session
  std::optional<std::string> summary;
  bool operator==(const SummaryChapter&) const = default;
};

// The summary content a model produces: the short overall summary and the
// four lists. A session summary holds the same five members directly.
struct SummaryStructured {
  std::string tldr;
  std::vector<ActionItem> action_items;
  std::vector<std::string> decisions;
  std::vector<std::string> open_questions;
  std::vector<std::string> key_topics;
  bool operator==(const SummaryStructured&) const = default;
};

// A transcript window the summary left out, in milliseconds from the start
// of the session.
struct SkippedWindow {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const SkippedWindow&) const = default;
};

struct SessionSummary {
  std::uint32_t v = SESSION_SUMMARY_VERSION;
  std::string session_id;
  std::int64_t generated_at_unix_seconds = 0;
  ProducedBy produced_by;
  // The model's classic summary, standing directly among the others.
  std::string tldr;
  std::vector<ActionItem> action_items;
  std::vector<std::string> decisions;
  std::vector<std::string> open_questions;
  std::vector<std::string> key_topics;
  std::vector<SummaryChapter> chapters;
  std::string markdown;      // the same text as summary.md
  bool user_edited = false;  // markdown is the user's text, not a rendering
  std::vector<SkippedWindow> skipped;
  std::uint32_t turn_count = 0;
  std::optional<std::string> source_inputs_hash;  // 64 lowercase hex digits from the engine
  std::optional<std::string> language;
  bool operator==(const SessionSummary&) const = default;
};

const json::Record<ProducedBy>& json_record(json::Tag<ProducedBy>);
const json::Record<ActionItem>& json_record(json::Tag<ActionItem>);
const json::Record<SummaryChapter>& json_record(json::Tag<SummaryChapter>);
const json::Record<SkippedWindow>& json_record(json::Tag<SkippedWindow>);
const json::Record<SessionSummary>& json_record(json::Tag<SessionSummary>);

// The bytes of summary.json: pretty, two spaces per level, no line break
// after the final "}"; the unknown members follow the defined ones.
std::string write_session_summary(const SessionSummary& summary);

// The compact form the page receives (summary_load, summary_regenerate and
// the finalize-and-summarize result): the defined members only, in the
// document's order and with its omission rules. Appends one object where
// the writer may take a value; fails only with an error the writer already
// held.
json::Status serialize_session_summary_view(const SessionSummary& summary, json::Writer& writer);
std::string serialize_session_summary_view(const SessionSummary& summary);

}  // namespace tavik::summarize
