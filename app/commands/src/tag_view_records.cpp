#include "tavik/commands/tag_view_records.h"

#include <array>

namespace tavik::commands {
namespace {

void write_tag_view(json::Writer& writer, const Tag& tag) {
  writer.begin_object();
  writer.key("id");
  json::write_to(writer, tag.id);
  writer.key("name");
  json::write_to(writer, tag.name);
  writer.key("color_hex");
  json::write_to(writer, tag.color_hex);
  writer.key("prompt_md");
  json::write_to(writer, tag.prompt_md);
  writer.key("vocab_md");
  json::write_to(writer, tag.vocab_md);
  writer.key("created_at_unix_seconds");
  json::write_to(writer, tag.created_at_unix_seconds);
  writer.key("use_count");
  json::write_to(writer, tag.use_count);
  // The stored record writes a missing update time as null; the page form
  // leaves the member out.
  if (tag.updated_at_unix_seconds) {
    writer.key("updated_at_unix_seconds");
    json::write_to(writer, *tag.updated_at_unix_seconds);
  }
  for (const auto& [key, value] : tag.extra) {
    writer.key(key);
    writer.value(value);
  }
  writer.end_object();
}

// Reads a name of `names` into the enum whose values stand in the same
// order.
template <class E, std::size_t N>
json::Result<E> visit_name(const json::Value& value, const std::array<std::string_view, N>& names) {
  const std::size_t index = TRY(json::detail::read_unit_variant_value(value, names));
  return static_cast<E>(index);
}

}  // namespace

json::Result<std::string> serialize_tag_view(const Tag& tag) {
  json::Writer writer(json::Style::Compact);
  write_tag_view(writer, tag);
  return writer.take_result();
}

json::Result<std::string> serialize_tag_views(const std::vector<Tag>& tags) {
  json::Writer writer(json::Style::Compact);
  writer.begin_array();
  for (const Tag& tag : tags) write_tag_view(writer, tag);
  writer.end_array();
  return writer.take_result();
}

const json::Record<EarlierTags>& json_record(json::Tag<EarlierTags>) {
  static const json::Record<EarlierTags> record("EarlierTags",
                                                {
                                                    json::field<&EarlierTags::source_session_id>("source_session_id"),
                                                    json::field<&EarlierTags::tag_ids>("tag_ids"),
                                                });
  return record;
}

json::Result<std::string> serialize_earlier_tags(const std::optional<EarlierTags>& earlier) {
  return json::write(earlier, json::Style::Compact);
}

std::string_view provider_kind_wire_name(foundation::ProviderKind kind) { return foundation::provider_kind_name(kind); }

json::Result<foundation::ProviderKind> provider_kind_visitor(const json::Value& value) {
  return visit_name<foundation::ProviderKind>(value, foundation::PROVIDER_KIND_NAMES);
}

json::Result<recording::AttendeeRole> attendee_role_visitor(const json::Value& value) {
  return recording::deserialize_attendee_role(value);
}

json::Result<providers_http::DownloadKind> download_kind_visitor(const json::Value& value) {
  return json::from_value<providers_http::DownloadKind>(value);
}

json::Result<foundation::DebugLevel> debug_level_visitor(const json::Value& value) {
  return visit_name<foundation::DebugLevel>(value, foundation::DEBUG_LEVEL_NAMES);
}

json::Result<foundation::AecModeOverride> aec_mode_visitor(const json::Value& value) {
  return visit_name<foundation::AecModeOverride>(value, foundation::AEC_MODE_OVERRIDE_NAMES);
}

std::optional<json::Value> remove_temperature(json::Object& body) {
  const auto it = body.find("temperature");
  if (it == body.end()) return std::nullopt;
  json::Value removed = std::move(it->second);
  body.erase(it);
  return removed;
}

}  // namespace tavik::commands
