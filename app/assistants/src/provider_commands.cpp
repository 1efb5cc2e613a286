/*
 * Fills in what the settings form leaves blank and hands provider requests on to the command
 * layer. Listing models and probing the context length combine typed values with those stored in
 * the vault, then check the address before a request is made. Choosing a provider takes one of two
 * paths: the built-in model switches itself on, and other choices are saved in the settings.
 */
#include "tavik/assistants/provider_commands.h"

#include "tavik/assistants/builtin_model.h"

#include <fmt/format.h>

#include "tavik/commands/provider_model_commands.h"

namespace tavik::assistants {

namespace {

struct StoredFields {
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
};

// The values are copied while the vault's lock is held, so they stay valid after it is released. A
// locked vault or an unconfigured provider gives empty fields, not an error.
StoredFields stored_fields(vault::VaultState& vault, ProviderKind provider) {
  StoredFields fields;
  auto keys = vault.lock_keys();
  if (!keys.slot) return fields;
  const auto& configs = keys.slot->providers.configs;
  const auto found = configs.find(provider);
  if (found == configs.end()) return fields;
  if (found->second.api_key) fields.api_key = std::string(found->second.api_key->reveal());
  fields.base_url = found->second.base_url;
  return fields;
}

std::optional<std::string> first_present(const std::optional<std::string>& typed, const std::optional<std::string>& stored) {
  // An empty string counts as absent, so a cleared form field falls back to the stored value.
  if (typed && !typed->empty()) return typed;
  if (stored && !stored->empty()) return stored;
  return std::nullopt;
}

// Only http and https reach the client: a typed file: or other address is
// refused before any request.
std::optional<AppError> refused_scheme(const std::optional<std::string>& base_url) {
  // No address passes, as there is nothing to check. The prefix must match in lower case.
  if (!base_url || base_url->starts_with("http://") || base_url->starts_with("https://")) return std::nullopt;
  return AppError::provider("the base URL must begin with http:// or https://");
}

}  // namespace

commands::Answer list_provider_models_for(vault::VaultState& vault, ProviderKind provider,
                                          const std::optional<std::string>& api_key,
                                          const std::optional<std::string>& base_url) {
  const StoredFields stored = stored_fields(vault, provider);
  const auto url = first_present(base_url, stored.base_url);
  if (auto refused = refused_scheme(url)) return std::unexpected(std::move(*refused));
  return commands::list_provider_models_command(provider, first_present(api_key, stored.api_key), url);
}

commands::Answer probe_context_length_for(vault::VaultState& vault, ProviderKind provider,
                                          const std::optional<std::string>& base_url, const std::string& model) {
  // Other providers get a JSON null at once, without opening the vault.
  if (provider != ProviderKind::LmStudio) return std::string("null");
  const auto url = first_present(base_url, stored_fields(vault, provider).base_url);
  if (auto refused = refused_scheme(url)) return std::unexpected(std::move(*refused));
  return commands::probe_context_length_command(provider, url, model);
}

AppResult<void> set_ai_provider_body(foundation::AppState& state, BuiltinModel* builtin,
                                     std::optional<ProviderKind> provider) {
  // An empty choice is not equal to Local, so it goes on to be saved like any named provider.
  if (provider == ProviderKind::Local) {
    if (builtin == nullptr) return std::unexpected(AppError::config(std::string(BUILTIN_UNSUPPORTED_TEXT)));
    return builtin->use_model();
  }
  if (auto saved = foundation::set_ai_provider_choice(state, provider); !saved) {
    return std::unexpected(AppError::config("save settings: " + saved.error().to_string()));
  }
  return {};
}

}  // namespace tavik::assistants
