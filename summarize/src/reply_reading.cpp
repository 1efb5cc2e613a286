/*
 * Reads model replies and stored summaries from parsed JSON into summary structs, accepting many
 * shapes for the same data. The two parse functions pick out the members with reply_members, then
 * give each one to a field reader, which relies on item_object_text for single entries. Only a
 * wrong outer shape is an error; below that, unusable values turn into empty text or are dropped.
 * The TextOrigin passed down decides how strongly strings are cleaned.
 */
#include "tavik/summarize/reply_reading.h"

#include <array>
#include <string_view>

#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/json/messages.h"
#include "tavik/json/writer.h"

namespace tavik::summarize {
namespace {

// Objects print with their keys in byte order, as every parsed value holds
// them.
std::string compact_text(const json::Value& value) {
  json::Writer writer(json::Style::Compact);
  writer.value(value);
  return writer.take_text();
}

// The value under the first of `keys` that the object holds, or nullptr.
template <std::size_t N>
const json::Value* first_present(const json::Value& object, const std::array<std::string_view, N>& keys) {
  // Priority follows the order of `keys`, not the order of members in the object.
  for (const std::string_view key : keys) {
    if (const json::Value* found = object.find(key)) return found;
  }
  return nullptr;
}

// Turns text that was cleaned away to nothing into "no item", so list readers can skip it.
std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The element at `index` of a positional array, or nullptr past its end.
const json::Value* element(const json::Array& array, std::size_t index) {
  return index < array.size() ? &array[index] : nullptr;
}

// The members of a reply in the record's order, from the object form (by
// key; the first key is required) or the positional array form (missing
// trailing elements are nullptr). Only the outer shape can fail.
template <std::size_t N>
std::expected<std::array<const json::Value*, N>, std::string> reply_members(const json::Value& value,
                                                                            const std::array<std::string_view, N>& keys,
                                                                            std::string_view record) {
  std::array<const json::Value*, N> members{};
  if (value.is_object()) {
    // Unknown keys are ignored and absent ones stay nullptr, so callers must test every member
    // except the first, which is checked here.
    for (std::size_t i = 0; i < N; ++i) members[i] = value.find(keys[i]);
    if (members[0] == nullptr) return std::unexpected(json::missing_field_message(keys[0]));
    return members;
  }
  const std::string expected = "struct " + std::string(record);
  if (!value.is_array()) return std::unexpected(json::invalid_type_message(json::found_value(value), expected));
  const json::Array& array = value.as_array();
  // With N = 5, arrays of one to five elements pass, while an empty one and one of six fail. In
  // the array form the first member is therefore present too.
  if (array.empty()) {
    return std::unexpected(json::invalid_length_message(0, expected + " with " + std::to_string(N) + " elements"));
  }
  if (array.size() > N) return std::unexpected(json::invalid_length_message(array.size(), "fewer elements in array"));
  for (std::size_t i = 0; i < N; ++i) members[i] = element(array, i);
  return members;
}

}  // namespace

// Gives the text of one list entry, or nullopt when there is nothing to show. Numbers and flags
// keep their JSON spelling, so 3 becomes "3", while null and nested arrays are dropped. Objects
// are searched for a text member by calling this function again, so {"text": {"item": "a"}} gives
// "a".
std::optional<std::string> item_object_text(const json::Value& value, TextOrigin origin) {
  switch (value.type()) {
    case json::ValueType::Bool:
    case json::ValueType::UInt:
    case json::ValueType::Int:
    case json::ValueType::Float: return compact_text(value);
    case json::ValueType::String: return non_empty(clean_text(value.as_string(), origin));
    case json::ValueType::Null:
    case json::ValueType::Array: return std::nullopt;
    case json::ValueType::Object: break;
  }
  static constexpr std::array<std::string_view, 3> TEXT_KEYS{"text", "item", "value"};
  // Only the first key found is tried. For {"text": "", "value": "b"} the empty "text" yields
  // nothing, "value" is not looked at, and the whole object is used as compact JSON, so the entry
  // is not lost.
  if (const json::Value* inner = first_present(value, TEXT_KEYS)) {
    if (auto text = item_object_text(*inner, origin)) return text;
  }
  return non_empty(clean_text(compact_text(value), origin));
}

// Always produces text: null gives an empty string, and a number, flag, array or object is kept as
// its compact JSON.
std::string read_text_field(const json::Value& value, TextOrigin origin) {
  if (value.is_null()) return {};
  if (value.is_string()) return clean_text(value.as_string(), origin);
  return clean_text(compact_text(value), origin);
}

// Accepts a list in several shapes. A plain string is split into items, but strings inside an
// array are not split again: "a\nb" alone gives two items, while ["a\nb"] gives one.
std::vector<std::string> read_text_list_field(const json::Value& value, TextOrigin origin) {
  if (value.is_null()) return {};
  if (value.is_string()) return split_reply_items(value.as_string(), origin);
  if (!value.is_array()) return split_reply_items(compact_text(value), origin);
  std::vector<std::string> items;
  for (const json::Value& entry : value.as_array()) {
    if (auto text = item_object_text(entry, origin)) items.push_back(std::move(*text));
  }
  return items;
}

// A value that is not an object is taken as the bare task, without owner or due. An object needs a
// usable task; otherwise the whole entry is dropped, even if it names an owner.
std::optional<ActionItem> read_action_item(const json::Value& value, TextOrigin origin) {
  if (!value.is_object()) {
    auto task = item_object_text(value, origin);
    if (!task) return std::nullopt;
    return ActionItem{std::move(*task), std::nullopt, std::nullopt};
  }
  static constexpr std::array<std::string_view, 4> TASK_KEYS{"task", "text", "item", "description"};
  // Only the first task key present counts, even when its value is unusable.
  const json::Value* task_value = first_present(value, TASK_KEYS);
  if (task_value == nullptr) return std::nullopt;
  auto task = item_object_text(*task_value, origin);
  if (!task) return std::nullopt;
  ActionItem item{std::move(*task), std::nullopt, std::nullopt};
  // "assignee" is read only when the "owner" key is absent. An "owner" that is present but null
  // leaves the owner unset and still hides "assignee".
  if (const json::Value* owner = value.find("owner")) {
    item.owner = item_object_text(*owner, origin);
  } else if (const json::Value* assignee = value.find("assignee")) {
    item.owner = item_object_text(*assignee, origin);
  }
  if (const json::Value* due = value.find("due")) item.due = item_object_text(*due, origin);
  return item;
}

// Entries without a usable task are skipped and the rest keep their order. A string is split into
// tasks with no owner or due; null, numbers, flags and objects give an empty list.
std::vector<ActionItem> read_action_items_field(const json::Value& value, TextOrigin origin) {
  std::vector<ActionItem> items;
  if (value.is_array()) {
    for (const json::Value& entry : value.as_array()) {
      if (auto item = read_action_item(entry, origin)) items.push_back(std::move(*item));
    }
  } else if (value.is_string()) {
    for (std::string& task : split_reply_items(value.as_string(), origin)) {
      items.push_back(ActionItem{std::move(task), std::nullopt, std::nullopt});
    }
  }
  return items;
}

// Stricter than the text readers: the heading must be present and "bullets", if given, must be a
// real boolean, or the section is dropped. The array form is positional, so ["Plan", true, ["a",
// "b"]] is a bulleted section with two lines of content.
std::optional<Section> read_section(const json::Value& value) {
  const json::Value* heading = nullptr;
  const json::Value* bullets = nullptr;
  const json::Value* content = nullptr;
  if (value.is_object()) {
    heading = value.find("heading");
    bullets = value.find("bullets");
    content = value.find("content");
  } else if (value.is_array()) {
    const json::Array& array = value.as_array();
    if (array.empty() || array.size() > 3) return std::nullopt;
    heading = element(array, 0);
    bullets = element(array, 1);
    content = element(array, 2);
  } else {
    return std::nullopt;
  }
  if (heading == nullptr) return std::nullopt;
  // This check must stay ahead of the as_bool call below, which then sees only booleans.
  if (bullets != nullptr && !bullets->is_bool()) return std::nullopt;
  Section section;
  section.heading = read_text_field(*heading);
  section.bullets = bullets != nullptr && bullets->as_bool();
  if (content != nullptr) section.content = read_text_list_field(*content);
  // A blank heading is kept when there is content, and a heading without content is kept too; only
  // a section with neither is dropped.
  if (base::is_unicode_blank(section.heading) && section.content.empty()) return std::nullopt;
  return section;
}

std::vector<Section> read_sections_field(const json::Value& value) {
  std::vector<Section> sections;
  if (!value.is_array()) return sections;
  for (const json::Value& entry : value.as_array()) {
    if (auto section = read_section(entry)) sections.push_back(std::move(*section));
  }
  return sections;
}

// The order of KEYS is also the element order of the array form. ["Short", [], ["Ship it"]] sets
// tldr and one decision, and leaves open_questions and key_topics empty. The error text can come
// only from reply_members.
std::expected<SummaryStructured, std::string> parse_structured_summary(const json::Value& value, TextOrigin origin) {
  static constexpr std::array<std::string_view, 5> KEYS{"tldr", "action_items", "decisions", "open_questions",
                                                        "key_topics"};
  const auto members = TRY(reply_members(value, KEYS, "SummaryStructured"));
  SummaryStructured summary;
  summary.tldr = read_text_field(*members[0], origin);
  if (members[1] != nullptr) summary.action_items = read_action_items_field(*members[1], origin);
  if (members[2] != nullptr) summary.decisions = read_text_list_field(*members[2], origin);
  if (members[3] != nullptr) summary.open_questions = read_text_list_field(*members[3], origin);
  if (members[4] != nullptr) summary.key_topics = read_text_list_field(*members[4], origin);
  return summary;
}

// Works like parse_structured_summary with three members, so "exec_summary" is the required one. A
// section that cannot be read is left out without failing the reply.
std::expected<SectionedSummary, std::string> parse_sectioned_summary(const json::Value& value) {
  static constexpr std::array<std::string_view, 3> KEYS{"exec_summary", "sections", "action_items"};
  const auto members = TRY(reply_members(value, KEYS, "SectionedSummary"));
  SectionedSummary summary;
  summary.exec_summary = read_text_field(*members[0]);
  if (members[1] != nullptr) summary.sections = read_sections_field(*members[1]);
  if (members[2] != nullptr) summary.action_items = read_action_items_field(*members[2]);
  return summary;
}

}  // namespace tavik::summarize
