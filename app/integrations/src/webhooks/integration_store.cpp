#include "tavik/integrations/webhooks/integration_store.h"

#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/json/json.h"
#include "tavik/session_store/run_ids.h"
#include "tavik/vault/vault_files.h"

namespace tavik::integrations {

namespace {

using foundation::AppError;

// RFC 9110 token characters.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool holds_line_break_or_nul(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

const vault::WebhookAuth& stored_auth(const vault::Integration& integration) {
  return std::get<vault::Webhook>(integration.kind).auth;
}

}  // namespace

const json::Record<UpsertIntegration>& json_record(json::Tag<UpsertIntegration>) {
  static const json::Record<UpsertIntegration> record("UpsertIntegration",
                                                       {
                                                           json::field<&UpsertIntegration::id>("id").defaulted(),
                                                           json::field<&UpsertIntegration::name>("name"),
                                                           json::field<&UpsertIntegration::enabled>("enabled"),
                                                           json::field<&UpsertIntegration::webhook_url>("webhook_url"),
                                                           json::field<&UpsertIntegration::auth>("auth"),
                                                           json::field<&UpsertIntegration::payloads>("payloads"),
                                                       });
  return record;
}

std::expected<UpsertIntegration, std::string> read_upsert_integration(const json::Value& value) {
  auto request = json::from_value<UpsertIntegration>(value);
  if (!request) return std::unexpected(request.error().to_string());
  return std::move(*request);
}

bool webhook_url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  for (const std::string_view prefix : {std::string_view("http://localhost"), std::string_view("http://127.0.0.1")}) {
    if (!url.starts_with(prefix)) continue;
    if (url.size() == prefix.size()) return true;
    if (std::string_view(":/?#").find(url[prefix.size()]) != std::string_view::npos) return true;
  }
  return false;
}

IntegrationResult<vault::WebhookAuth> resolve_webhook_auth(const commands::WebhookAuthInput& input,
                                                           const std::optional<vault::WebhookAuth>& stored) {
  if (std::holds_alternative<commands::KeepAuthInput>(input)) {
    return stored ? *stored : vault::WebhookAuth(vault::NoAuth{});
  }
  if (std::holds_alternative<commands::NoAuthInput>(input)) return vault::WebhookAuth(vault::NoAuth{});
  if (const auto* header = std::get_if<commands::HeaderAuthInput>(&input)) {
    const std::string_view name = base::trim_unicode_white(header->name);
    if (name.empty()) return std::unexpected(AppError::config("auth header name is empty"));
    // A name or value that could split the request would let the page
    // inject headers of its own.
    if (!is_token(name)) return std::unexpected(AppError::config("auth header name must be an HTTP token"));
    if (holds_line_break_or_nul(header->value.reveal())) {
      return std::unexpected(AppError::config("auth header value must not hold a line break or NUL"));
    }
    return vault::WebhookAuth(vault::HeaderAuth{.name = std::string(name), .value = header->value});
  }
  const auto& bearer = std::get<commands::BearerAuthInput>(input);
  if (base::is_unicode_blank(bearer.token.reveal())) return std::unexpected(AppError::config("bearer token is empty"));
  if (holds_line_break_or_nul(bearer.token.reveal())) {
    return std::unexpected(AppError::config("bearer token must not hold a line break or NUL"));
  }
  return vault::WebhookAuth(vault::BearerAuth{.token = bearer.token});
}

IntegrationResult<std::vector<commands::IntegrationView>> list_integrations(vault::VaultState& vault) {
  auto keys = vault.lock_keys();
  if (!keys.slot) return std::unexpected(AppError::vault_locked());
  std::vector<commands::IntegrationView> views;
  views.reserve(keys.slot->integrations.size());
  for (const auto& integration : keys.slot->integrations) views.push_back(commands::integration_to_view(integration));
  return views;
}

IntegrationResult<commands::IntegrationView> upsert_integration(const std::filesystem::path& profile,
                                                                vault::VaultState& vault,
                                                                const UpsertIntegration& request) {
  const std::string name(base::trim_unicode_white(request.name));
  if (name.empty()) return std::unexpected(AppError::config("destination name is empty"));
  const std::string url(base::trim_unicode_white(request.webhook_url));
  if (url.empty()) return std::unexpected(AppError::config("webhook URL is empty"));
  if (!webhook_url_allowed(url)) return std::unexpected(AppError::config(std::string(BAD_WEBHOOK_URL)));
  commands::IntegrationView view;
  {
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    auto& list = keys.slot->integrations;
    if (!request.id) {
      const vault::WebhookAuth auth = TRY(resolve_webhook_auth(request.auth, std::nullopt));
      auto id = session_store::make_run_id();
      if (!id) return std::unexpected(AppError::io(id.error().to_string()));
      vault::Integration added{.id = std::move(*id),
                               .name = name,
                               .enabled = request.enabled,
                               .kind = vault::Webhook{.url = url, .auth = auth},
                               .payloads = request.payloads,
                               .extra = {}};
      view = commands::integration_to_view(added);
      list.push_back(std::move(added));
    } else {
      const auto same_id = [&](const vault::Integration& stored) { return stored.id == *request.id; };
      auto found = std::find_if(list.begin(), list.end(), same_id);
      std::optional<vault::WebhookAuth> stored;
      if (found != list.end()) stored = stored_auth(*found);
      const vault::WebhookAuth auth = TRY(resolve_webhook_auth(request.auth, stored));
      if (found == list.end()) return std::unexpected(AppError::config("no such destination: " + *request.id));
      found->name = name;
      found->kind = vault::Webhook{.url = url, .auth = auth};
      found->enabled = request.enabled;
      found->payloads = request.payloads;
      view = commands::integration_to_view(*found);
    }
  }
  TRY(vault::save_vault_keys(profile, vault));
  return view;
}

IntegrationResult<void> delete_integration(const std::filesystem::path& profile, vault::VaultState& vault,
                                           std::string_view id) {
  {
    auto keys = vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    const auto removed =
        std::erase_if(keys.slot->integrations, [&](const vault::Integration& stored) { return stored.id == id; });
    if (removed == 0) return std::unexpected(AppError::config("no such destination: " + std::string(id)));
  }
  return vault::save_vault_keys(profile, vault);
}

IntegrationResult<vault::Integration> find_integration(vault::VaultState& vault, std::string_view id) {
  auto keys = vault.lock_keys();
  if (!keys.slot) return std::unexpected(AppError::vault_locked());
  for (const auto& integration : keys.slot->integrations) {
    if (integration.id == id) return integration;
  }
  return std::unexpected(AppError::config("no such destination: " + std::string(id)));
}

}  // namespace tavik::integrations
