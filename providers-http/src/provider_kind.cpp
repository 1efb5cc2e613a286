/*
 * Converts ProviderKind to and from text, for plain lookups and for JSON. The plain lookups use
 * the enum's value as an index into PROVIDER_KIND_NAMES, so that table must keep the enumerators'
 * order.
 */
#include "tavik/providers_http/provider_kind.h"

namespace tavik::providers_http {

std::string_view provider_kind_name(ProviderKind kind) { return PROVIDER_KIND_NAMES[static_cast<std::size_t>(kind)]; }

std::optional<ProviderKind> provider_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < PROVIDER_KIND_NAMES.size(); ++i) {
    if (PROVIDER_KIND_NAMES[i] == name) return static_cast<ProviderKind>(i);
  }
  return std::nullopt;
}

// Pairs names with kinds explicitly, independent of that order; a new kind needs its own entry
// here.
const json::UnitEnum<ProviderKind>& json_enum(json::Tag<ProviderKind>) {
  static const json::UnitEnum<ProviderKind> names{
      {"groq", ProviderKind::Groq},           {"openai", ProviderKind::Openai},
      {"anthropic", ProviderKind::Anthropic}, {"lm_studio", ProviderKind::LmStudio},
      {"ollama", ProviderKind::Ollama},       {"tavik_gateway", ProviderKind::TavikGateway},
      {"local", ProviderKind::Local}};
  return names;
}

}  // namespace tavik::providers_http
