/*
 * Reads a summary document of the older layout and moves it into the present SessionSummary. Each
 * known member is first collected into an optional field of LegacySummaryV1. read_legacy_summary
 * then insists on the required ones, fills gaps in the others, and lifts the structured part's
 * lists to the top level of the result.
 */
#include "legacy_summary.h"

#include <cstdint>
#include <optional>
#include <string>

#include "tavik/base/try.h"
#include "tavik/json/codec.h"
#include "tavik/json/messages.h"
#include "tavik/summarize/reply_reading.h"

namespace tavik::summarize {
namespace {

// Reads into a local first, so `out` is set when the whole value was read and stays as it was on
// failure.
template <class T>
json::Status read_strict(const json::Value& value, std::optional<T>& out) {
  T read{};
  TRY(json::Codec<T>::read_value(value, read, json::ValueMode::Value));
  out = std::move(read);
  return {};
}

json::Status fail(std::string message) { return std::unexpected(json::Error(std::move(message))); }

// Every field is optional, so a member that was absent can be told from one that was present but
// empty, zero or false.
struct LegacySummaryV1 {
  std::optional<std::string> session_id;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::int64_t> generated_at_unix_seconds;
  std::optional<std::string> source_inputs_hash;
  std::optional<SummaryStructured> structured;
  std::optional<std::string> markdown;
  std::optional<bool> user_edited;
};

// The members in the object's (key byte) order; the first that fails ends
// the read.
json::Status read_member(const std::string& key, const json::Value& value, LegacySummaryV1& out) {
  if (key == "session_id") return read_strict(value, out.session_id);
  if (key == "provider") return read_strict(value, out.provider);
  if (key == "model") return read_strict(value, out.model);
  if (key == "generated_at_unix_seconds") return read_strict(value, out.generated_at_unix_seconds);
  if (key == "source_inputs_hash") return read_strict(value, out.source_inputs_hash);
  if (key == "markdown") return read_strict(value, out.markdown);
  if (key == "user_edited") return read_strict(value, out.user_edited);
  if (key == "structured") {
    // Stored content: read with the reply readers' tolerance, but not
    // cleaned a second time.
    auto structured = parse_structured_summary(value, TextOrigin::StoredSummary);
    if (!structured) return fail(std::move(structured.error()));
    out.structured = std::move(*structured);
  }
  // Unknown keys end here and count as success, so extra members do not stop the read.
  return {};
}

}  // namespace

json::Result<SessionSummary> read_legacy_summary(const json::Object& document) {
  LegacySummaryV1 legacy;
  // Members are read before required ones are checked, so a bad value is reported ahead of a
  // missing field.
  for (const auto& [key, value] : document) TRY(read_member(key, value, legacy));
  // A document lacking all three required members reports session_id, the first one tested. These
  // checks also make the dereferences below valid.
  if (!legacy.session_id) return std::unexpected(json::Error(json::missing_field_message("session_id")));
  if (!legacy.generated_at_unix_seconds) {
    return std::unexpected(json::Error(json::missing_field_message("generated_at_unix_seconds")));
  }
  if (!legacy.structured) return std::unexpected(json::Error(json::missing_field_message("structured")));

  SessionSummary summary;
  summary.session_id = std::move(*legacy.session_id);
  summary.generated_at_unix_seconds = *legacy.generated_at_unix_seconds;
  // Provider, model and markdown may be missing and become empty text; a missing user_edited
  // counts as false.
  summary.produced_by.provider = legacy.provider.value_or("");
  summary.produced_by.model = legacy.model.value_or("");
  summary.tldr = std::move(legacy.structured->tldr);
  summary.action_items = std::move(legacy.structured->action_items);
  summary.decisions = std::move(legacy.structured->decisions);
  summary.open_questions = std::move(legacy.structured->open_questions);
  summary.key_topics = std::move(legacy.structured->key_topics);
  summary.markdown = legacy.markdown.value_or("");
  summary.user_edited = legacy.user_edited.value_or(false);
  // An empty stored hash is treated like a missing one, so the summary's field is left unset
  // instead of holding an empty string.
  if (legacy.source_inputs_hash && !legacy.source_inputs_hash->empty()) {
    summary.source_inputs_hash = std::move(legacy.source_inputs_hash);
  }
  return summary;
}

}  // namespace tavik::summarize
