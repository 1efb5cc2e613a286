#pragma once
// The AI provider configurations of the key vault: the provider kinds with
// their written names, one configuration per kind, and the map that holds
// them in the order of the kinds.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tavik/foundation/settings_enums.h"
#include "tavik/json/json.h"
#include "tavik/vault/secret_text.h"

namespace tavik::vault {

// The provider kinds of the settings, in their fixed order; the providers
// map is written in this order.
using foundation::ProviderKind;

// Writes the kind's name as one JSON value, or null when there is none.
void serialize_provider_kind(json::Writer& writer, const std::optional<ProviderKind>& kind);

struct ProviderConfig {
  std::optional<SecretText> api_key;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<std::uint32_t> context_tokens;  // the model's context length in tokens
  // Members a newer version wrote, put back by the next rewrite.
  json::Object extra;
  bool operator==(const ProviderConfig&) const = default;
};

const json::Record<ProviderConfig>& json_record(json::Tag<ProviderConfig>);

// The value of `providers`: one configuration per known kind, and the
// entries under kind names this version does not know. Those are kept as
// they were read and written back after the known kinds, in name order, so
// a downgrade after an upgrade loses no API key.
struct Providers {
  std::map<ProviderKind, ProviderConfig> configs;
  json::Object unknown_kinds;
  bool operator==(const Providers&) const = default;
};

// Reads one provider's configuration: an object, or the array form
// [api_key, model, base_url(, context_tokens)] older files may hold.
json::Status read_provider_config(json::Reader& reader, ProviderConfig& out);
json::Status read_provider_config_value(const json::Value& value, ProviderConfig& out, json::ValueMode mode);

}  // namespace tavik::vault

namespace tavik::json {

template <>
struct Codec<vault::Providers> {
  static Status read(Reader& reader, vault::Providers& out);
  static Status read_value(const Value& value, vault::Providers& out, ValueMode mode);
  static void write(Writer& writer, const vault::Providers& value);
};

}  // namespace tavik::json
