/*
 * Reads and writes the vault's provider configurations as JSON. A configuration may come as an
 * object or as an array, and both routes, from a reader and from a parsed value, end in the same
 * ProviderConfig. The Providers codec files configurations under known kinds and keeps members
 * with unknown names as raw values, so that writing gives them back. Those unknown members must
 * still pass as configurations, or the entire read fails.
 */
#include "tavik/vault/provider_config.h"

#include "tavik/base/try.h"

namespace tavik::vault {

void serialize_provider_kind(json::Writer& writer, const std::optional<ProviderKind>& kind) {
  if (kind) {
    writer.string(foundation::provider_kind_name(*kind));
  } else {
    writer.null();
  }
}

// Members without a field of their own are gathered in extra, so they are not lost on reading.
const json::Record<ProviderConfig>& json_record(json::Tag<ProviderConfig>) {
  static const json::Record<ProviderConfig> record("ProviderConfig",
                                                   {
                                                       json::field<&ProviderConfig::api_key>("api_key"),
                                                       json::field<&ProviderConfig::model>("model"),
                                                       json::field<&ProviderConfig::base_url>("base_url"),
                                                       json::field<&ProviderConfig::context_tokens>("context_tokens"),
                                                       json::extra<&ProviderConfig::extra>(),
                                                   });
  return record;
}

namespace {

// The array form of a configuration, [api_key, model, base_url] with an
// optional fourth context_tokens; the writer never produces it, older
// files may hold it.
struct ProviderConfigElements {
  std::optional<SecretText> api_key;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<std::uint32_t> context_tokens;
};

// Fields are matched by position, so their order is part of the file format; the default on
// context_tokens is what makes the fourth element optional.
const json::Record<ProviderConfigElements>& json_record(json::Tag<ProviderConfigElements>) {
  using E = ProviderConfigElements;
  static const json::Record<E> record("ProviderConfig",
                                      {
                                          json::field<&E::api_key>("api_key"),
                                          json::field<&E::model>("model"),
                                          json::field<&E::base_url>("base_url"),
                                          json::field<&E::context_tokens>("context_tokens").defaulted(),
                                      });
  return record;
}

// The array form has no room for unknown members, so extra starts empty.
ProviderConfig from_elements(ProviderConfigElements&& elements) {
  return ProviderConfig{.api_key = std::move(elements.api_key),
                        .model = std::move(elements.model),
                        .base_url = std::move(elements.base_url),
                        .context_tokens = elements.context_tokens,
                        .extra = {}};
}

}  // namespace

// The next character decides the form without being consumed, so whichever codec is chosen still
// sees the complete value.
json::Status read_provider_config(json::Reader& reader, ProviderConfig& out) {
  if (reader.peek() == '[') {
    ProviderConfigElements elements;
    TRY(json::Codec<ProviderConfigElements>::read(reader, elements));
    out = from_elements(std::move(elements));
    return {};
  }
  return json::Codec<ProviderConfig>::read(reader, out);
}

// The counterpart of read_provider_config for a value already parsed; mode is handed on to the
// codecs unchanged.
json::Status read_provider_config_value(const json::Value& value, ProviderConfig& out, json::ValueMode mode) {
  if (value.is_array()) {
    ProviderConfigElements elements;
    TRY(json::Codec<ProviderConfigElements>::read_value(value, elements, mode));
    out = from_elements(std::move(elements));
    return {};
  }
  return json::Codec<ProviderConfig>::read_value(value, out, mode);
}

}  // namespace tavik::vault

namespace tavik::json {

Status Codec<vault::Providers>::read(Reader& reader, vault::Providers& out) {
  if (reader.peek() != '{') return std::unexpected(reader.invalid_type("a map"));
  TRY(reader.enter());
  reader.bump();
  // Cleared only once the object has been entered: a wrong type leaves out as it was, while a
  // later error can leave it partly filled.
  out = {};
  bool first = true;
  while (TRY(reader.next_member(first))) {
    std::string key(TRY(reader.read_key()));
    if (const auto kind = foundation::provider_kind_from_name(key)) {
      vault::ProviderConfig config;
      TRY(vault::read_provider_config(reader, config));
      // A kind named twice keeps the last configuration.
      out.configs.insert_or_assign(*kind, std::move(config));
      out.unknown_kinds.erase(key);
    } else {
      // Kept as read, but it must still be a configuration.
      Value value = TRY(reader.read_value());
      // This result is thrown away; the raw value is what gets stored, in whichever form it had.
      vault::ProviderConfig check;
      TRY(vault::read_provider_config_value(value, check, ValueMode::Buffer));
      out.unknown_kinds.insert_or_assign(std::move(key), std::move(value));
    }
  }
  reader.end_object();
  reader.leave();
  return {};
}

Status Codec<vault::Providers>::read_value(const Value& value, vault::Providers& out, ValueMode mode) {
  if (!value.is_object()) return std::unexpected(Error(invalid_type_message(found_value(value), "a map")));
  out = {};
  for (const auto& [key, member] : value.as_object()) {
    // The member is read as a configuration before its name is looked up, so a bad one fails the
    // read even under an unknown name, just as in read.
    vault::ProviderConfig config;
    TRY(vault::read_provider_config_value(member, config, mode));
    if (const auto kind = foundation::provider_kind_from_name(key)) {
      out.configs.insert_or_assign(*kind, std::move(config));
    } else {
      out.unknown_kinds.insert_or_assign(key, member);
    }
  }
  return {};
}

void Codec<vault::Providers>::write(Writer& writer, const vault::Providers& value) {
  writer.begin_object();
  // Known kinds come first and unknown names after them, so the order can differ from that of the
  // file that was read.
  for (const auto& [kind, config] : value.configs) {
    writer.key(foundation::provider_kind_name(kind));
    Codec<vault::ProviderConfig>::write(writer, config);
  }
  for (const auto& [key, member] : value.unknown_kinds) {
    writer.key(key);
    writer.value(member);
  }
  writer.end_object();
}

}  // namespace tavik::json
