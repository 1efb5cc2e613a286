#pragma once
// Tolerant reading of a model's summary reply (the tool input of
// "emit_summary"): the classic shape into SummaryStructured, the sectioned
// shape of analyses into SectionedSummary.
//
// Models follow a schema only roughly, so every field reader gives every
// kind of JSON value a meaning and never fails: texts pass through the
// cleaner, lists may come as one string of wrapped items or lines, list
// elements may be objects carrying their text under one of several keys,
// and anything unusable is dropped. Only a reply whose outer shape is wrong
// fails, with one message. The reader of stored summaries runs the same
// field readers on stored text (TextOrigin::StoredSummary).
//
// Pure; any thread.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/value.h"
#include "tavik/summarize/reply_text.h"
#include "tavik/summarize/session_summary.h"

namespace tavik::summarize {

struct Section {
  std::string heading;
  bool bullets = false;  // the content lines are list points, not paragraphs
  std::vector<std::string> content;
  bool operator==(const Section&) const = default;
};

// The sectioned reply of analyses.
struct SectionedSummary {
  std::string exec_summary;
  std::vector<Section> sections;
  std::vector<ActionItem> action_items;
  bool operator==(const SectionedSummary&) const = default;
};

// The text of one list element: a number or a boolean printed, a string
// cleaned, an object's "text", "item" or "value" (the first present one),
// else the object's compact JSON text; nothing for null, an array or an
// empty result.
std::optional<std::string> item_object_text(const json::Value& value, TextOrigin origin = TextOrigin::ModelReply);

// tldr, exec_summary, heading: null is empty, a string cleaned, anything
// else its cleaned compact JSON text.
std::string read_text_field(const json::Value& value, TextOrigin origin = TextOrigin::ModelReply);
// decisions, open_questions, key_topics, a section's content.
std::vector<std::string> read_text_list_field(const json::Value& value, TextOrigin origin = TextOrigin::ModelReply);
// action_items: an array element by element, a string split into tasks;
// anything else (a lone object included) gives no items.
std::vector<ActionItem> read_action_items_field(const json::Value& value, TextOrigin origin = TextOrigin::ModelReply);
// One element of an action_items array, or nothing when it has no task.
std::optional<ActionItem> read_action_item(const json::Value& value, TextOrigin origin = TextOrigin::ModelReply);
std::vector<Section> read_sections_field(const json::Value& value);
// One element of a sections array (object or [heading, bullets, content]),
// or nothing when it cannot be read.
std::optional<Section> read_section(const json::Value& value);

// The classic reply, an object or the positional array [tldr, action_items,
// decisions, open_questions, key_topics]. Fails only on the outer shape:
// "missing field `tldr`", an array of no or more than five elements, or a
// value of another kind.
std::expected<SummaryStructured, std::string> parse_structured_summary(const json::Value& value,
                                                                       TextOrigin origin = TextOrigin::ModelReply);
// The sectioned reply, an object or [exec_summary, sections, action_items].
std::expected<SectionedSummary, std::string> parse_sectioned_summary(const json::Value& value);

}  // namespace tavik::summarize
