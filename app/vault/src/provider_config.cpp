#include "tavik/vault/provider_config.h"

namespace tavik::vault {

const json::UnitEnum<ProviderKind>& json_enum(json::Tag<ProviderKind>) {
  static const json::UnitEnum<ProviderKind> names{
      {"groq", ProviderKind::Groq},         {"openai", ProviderKind::Openai},
      {"anthropic", ProviderKind::Anthropic}, {"lm_studio", ProviderKind::LmStudio},
      {"ollama", ProviderKind::Ollama},     {"tavik_gateway", ProviderKind::TavikGateway},
      {"local", ProviderKind::Local},
  };
  return names;
}

void serialize_provider_kind(json::Writer& writer, const std::optional<ProviderKind>& kind) {
  json::write_to(writer, kind);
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

namespace {

std::optional<ProviderKind> kind_named(std::string_view name) {
  const json::UnitEnum<ProviderKind>& table = json_enum(json::Tag<ProviderKind>{});
  const auto names = table.names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return table.from_index(i);
  }
  return std::nullopt;
}

}  // namespace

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
    if (const auto kind = vault::kind_named(key)) {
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
    if (const auto kind = vault::kind_named(key)) {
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
    writer.key(json_enum(Tag<vault::ProviderKind>{}).name_of(kind));
    Codec<vault::ProviderConfig>::write(writer, config);
  }
  for (const auto& [key, member] : value.unknown_kinds) {
    writer.key(key);
    writer.value(member);
  }
  writer.end_object();
}

}  // namespace tavik::json
