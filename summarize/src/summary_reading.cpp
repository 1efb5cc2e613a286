/*
 * Reads stored summary JSON into a session summary. read_session_summary parses the bytes and
 * chooses a path by version: the current version goes to deserialize_session_summary, a document
 * marked with schema_version 1 to the legacy reader. In the current format the document members
 * are read strictly, and the first error ends the read. The content members are only remembered
 * during that pass and go through the tolerant field readers afterwards.
 */
#include "tavik/summarize/summary_reading.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "legacy_summary.h"
#include "tavik/base/try.h"
#include "tavik/json/codec.h"
#include "tavik/json/json.h"
#include "tavik/json/messages.h"
#include "tavik/summarize/hms.h"
#include "tavik/summarize/reply_reading.h"

namespace tavik::summarize {
namespace {

json::Error error(std::string message) { return json::Error(std::move(message)); }

// A document member read strictly by the kind of its field.
template <auto MEMBER, class M>
json::Status read_summary_strict(const json::Value& value, SessionSummary& summary) {
  // MEMBER is fixed at compile time, so each instantiation is a plain function with no captured
  // state, which lets the table below hold ordinary function pointers.
  return json::Codec<M>::read_value(value, summary.*MEMBER, json::ValueMode::Value);
}

json::Status read_chapters(const json::Value& value, SessionSummary& summary) {
  if (!value.is_array())
    return std::unexpected(error(json::invalid_type_message(json::found_value(value), "a sequence")));
  // Makes the read replace whatever list the summary held instead of adding to it.
  summary.chapters.clear();
  // One unreadable chapter fails the whole read, because TRY returns its error.
  for (const json::Value& element : value.as_array()) summary.chapters.push_back(TRY(read_summary_chapter(element)));
  return {};
}

// Pairs a JSON key with the function that reads its value. The position of an entry in the table
// is also its index in the seen array.
struct DocumentMember {
  std::string_view key;
  json::Status (*read)(const json::Value&, SessionSummary&);
};

using S = SessionSummary;
// The eleven members read strictly; "v", "session_id" and
// "generated_at_unix_seconds" (the first three) are required.
const std::array<DocumentMember, 11> DOCUMENT_MEMBERS{{
    {"v", &read_summary_strict<&S::v, std::uint32_t>},
    {"session_id", &read_summary_strict<&S::session_id, std::string>},
    {"generated_at_unix_seconds", &read_summary_strict<&S::generated_at_unix_seconds, std::int64_t>},
    {"produced_by", &read_summary_strict<&S::produced_by, ProducedBy>},
    {"chapters", &read_chapters},
    {"markdown", &read_summary_strict<&S::markdown, std::string>},
    {"user_edited", &read_summary_strict<&S::user_edited, bool>},
    {"skipped", &read_summary_strict<&S::skipped, std::vector<SkippedWindow>>},
    {"turn_count", &read_summary_strict<&S::turn_count, std::uint32_t>},
    {"source_inputs_hash", &read_summary_strict<&S::source_inputs_hash, std::optional<std::string>>},
    {"language", &read_summary_strict<&S::language, std::optional<std::string>>},
}};
// The check for missing members walks this many entries from the front of the table, so a new
// optional member must not be placed among them.
constexpr std::size_t REQUIRED_MEMBERS = 3;

// The content members, read tolerantly once every document member is.
enum Content : std::size_t { TLDR, ACTION_ITEMS, DECISIONS, OPEN_QUESTIONS, KEY_TOPICS, CONTENT_COUNT };
// The order must match the Content enum, because a key's position here becomes its index in the
// content array. Swapping two names would read one field's value into another.
constexpr std::array<std::string_view, CONTENT_COUNT> CONTENT_KEYS{"tldr", "action_items", "decisions",
                                                                   "open_questions", "key_topics"};

}  // namespace

// A bare string is a chapter title with no start. An object needs a string title, while its other
// members are optional: a summary of another type is ignored and gives no error.
json::Result<SummaryChapter> read_summary_chapter(const json::Value& element) {
  if (element.is_string()) return SummaryChapter{element.as_string(), std::nullopt, std::nullopt};
  if (!element.is_object()) return std::unexpected(error("a chapter is a string or an object"));
  const json::Value* title = element.find("title");
  if (title == nullptr || !title->is_string()) return std::unexpected(error(json::missing_field_message("title")));
  SummaryChapter chapter{title->as_string(), std::nullopt, std::nullopt};
  const json::Value* start_ms = element.find("start_ms");
  const json::Value* start_hms = element.find("start_hms");
  // A start_ms that is an unsigned integer wins; with any other type the start_hms stamp is tried.
  // A stamp read as 90 seconds gives 90000, multiplied in 64 bits so that a large value does not
  // overflow. With neither, the start stays absent.
  if (start_ms != nullptr && start_ms->type() == json::ValueType::UInt) {
    chapter.start_ms = start_ms->as_u64();
  } else if (start_hms != nullptr && start_hms->is_string()) {
    // An unreadable stamp is a start of 0, not an absent start.
    chapter.start_ms = std::uint64_t{parse_hms(start_hms->as_string())} * 1000;
  }
  if (const json::Value* summary = element.find("summary"); summary != nullptr && summary->is_string()) {
    chapter.summary = summary->as_string();
  }
  return chapter;
}

json::Result<SessionSummary> deserialize_session_summary(const json::Value& document) {
  if (!document.is_object()) {
    return std::unexpected(error(json::invalid_type_message(json::found_value(document), "struct SessionSummary")));
  }
  SessionSummary summary;
  // The content pointers refer into the caller's document and are used only before this function
  // returns, so no value is copied just to be read later.
  std::array<bool, DOCUMENT_MEMBERS.size()> seen{};
  std::array<const json::Value*, CONTENT_COUNT> content{};
  for (const auto& entry : document.as_object()) {
    // Named, not bound: older compilers cannot capture a structured binding.
    const std::string& key = entry.first;
    const json::Value& value = entry.second;
    const auto member = std::find_if(DOCUMENT_MEMBERS.begin(), DOCUMENT_MEMBERS.end(),
                                     [&](const DocumentMember& m) { return m.key == key; });
    // A document member is read on the spot and marked as seen only after its read succeeded.
    if (member != DOCUMENT_MEMBERS.end()) {
      TRY(member->read(value, summary));
      seen[static_cast<std::size_t>(member - DOCUMENT_MEMBERS.begin())] = true;
      continue;
    }
    const auto content_key = std::find(CONTENT_KEYS.begin(), CONTENT_KEYS.end(), key);
    if (content_key != CONTENT_KEYS.end()) {
      content[static_cast<std::size_t>(content_key - CONTENT_KEYS.begin())] = &value;
    }
    // Members this format does not define are dropped.
  }
  // The first missing member in table order is the one named in the error, whatever the order of
  // keys in the document.
  for (std::size_t i = 0; i < REQUIRED_MEMBERS; ++i) {
    if (!seen[i]) return std::unexpected(error(json::missing_field_message(DOCUMENT_MEMBERS[i].key)));
  }
  // Stored text was cleaned when it was first read; it is only trimmed now.
  constexpr TextOrigin STORED = TextOrigin::StoredSummary;
  // An absent list is no error and leaves the field at its default. Of the content members only
  // tldr has to be present.
  if (content[ACTION_ITEMS] != nullptr) summary.action_items = read_action_items_field(*content[ACTION_ITEMS], STORED);
  if (content[DECISIONS] != nullptr) summary.decisions = read_text_list_field(*content[DECISIONS], STORED);
  if (content[OPEN_QUESTIONS] != nullptr) {
    summary.open_questions = read_text_list_field(*content[OPEN_QUESTIONS], STORED);
  }
  if (content[KEY_TOPICS] != nullptr) summary.key_topics = read_text_list_field(*content[KEY_TOPICS], STORED);
  if (content[TLDR] == nullptr) return std::unexpected(error(json::missing_field_message("tldr")));
  summary.tldr = read_text_field(*content[TLDR], STORED);
  return summary;
}

json::Result<SessionSummary> read_session_summary(std::string_view bytes) {
  const json::Value document = TRY(json::parse(bytes));
  // An empty object and a value that is no object get the same message as a document without a
  // usable version marker.
  if (!document.is_object() || document.as_object().empty()) {
    return std::unexpected(error("summary without a version"));
  }
  // "v" decides before "schema_version" whenever it is a non-negative integer.
  if (const json::Value* v = document.find("v"); v != nullptr && v->type() == json::ValueType::UInt) {
    const std::uint64_t version = v->as_u64();
    if (version > SESSION_SUMMARY_VERSION) {
      return std::unexpected(error(fmt::format("summary v{} is newer than this build reads", version)));
    }
    if (version < SESSION_SUMMARY_VERSION) {
      // No writer puts these: version 1 was marked by "schema_version".
      return std::unexpected(error(fmt::format("summary v{} is not a version this build reads", version)));
    }
    return deserialize_session_summary(document);
  }
  const json::Value* schema_version = document.find("schema_version");
  if (schema_version != nullptr && schema_version->type() == json::ValueType::UInt && schema_version->as_u64() == 1) {
    return read_legacy_summary(document.as_object());
  }
  return std::unexpected(error("summary without a version"));
}

// Looks at the version alone, so a document that gives true here can still fail in
// read_session_summary. Bytes that do not parse give false. The 2 is written out, so a change to
// SESSION_SUMMARY_VERSION does not change the answer.
bool summary_json_is_v2(std::string_view bytes) {
  const auto document = json::parse(bytes);
  if (!document) return false;
  const json::Value* v = document->find("v");
  return v != nullptr && v->type() == json::ValueType::UInt && v->as_u64() == 2;
}

}  // namespace tavik::summarize
