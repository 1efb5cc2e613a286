#include "tavik/vault/provider_config.h"

namespace tavik::vault {

void serialize_provider_kind(json::Writer& writer, const std::optional<ProviderKind>& kind) {
  if (kind) {
    writer.string(foundation::provider_kind_name(*kind));
  } else {
    writer.null();
  }
}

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

}  // namespace tavik::vault

namespace tavik::json {

Status Codec<vault::Providers>::read(Reader& reader, vault::Providers& out) {
  if (reader.peek() != '{') return std::unexpected(reader.invalid_type("a map"));
  TRY(reader.enter());
  reader.bump();
  out = {};
  bool first = true;
  while (TRY(reader.next_member(first))) {
    std::string key(TRY(reader.read_key()));
    if (const auto kind = foundation::provider_kind_from_name(key)) {
      vault::ProviderConfig config;
      TRY(Codec<vault::ProviderConfig>::read(reader, config));
      out.configs.insert_or_assign(*kind, std::move(config));
      out.unknown_kinds.erase(key);
    } else {
      out.unknown_kinds.insert_or_assign(std::move(key), TRY(reader.read_value()));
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
    if (const auto kind = foundation::provider_kind_from_name(key)) {
      vault::ProviderConfig config;
      TRY(Codec<vault::ProviderConfig>::read_value(member, config, mode));
      out.configs.insert_or_assign(*kind, std::move(config));
    } else {
      out.unknown_kinds.insert_or_assign(key, member);
    }
  }
  return {};
}

void Codec<vault::Providers>::write(Writer& writer, const vault::Providers& value) {
  writer.begin_object();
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
