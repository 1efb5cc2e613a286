#pragma once
// The webhook integrations kept in the vault content: list, create or edit,
// delete, and the lookup a push makes. Every change holds the vault's
// content lock for its look-up and change, then saves the whole content
// with save_vault_keys (a failed save leaves the change in memory for the
// next save).
//
// Thread contract: list and find on any thread; upsert and delete seal the
// vault again, so they belong on a worker, not the UI thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/commands/integration_records.h"
#include "tavik/commands/webhook_auth_input.h"
#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/vault/integration.h"
#include "tavik/vault/vault_state.h"

namespace tavik::integrations {

template <class T>
using IntegrationResult = std::expected<T, foundation::AppError>;

inline constexpr std::string_view BAD_WEBHOOK_URL =
    "webhook URL must be https:// (http:// is only allowed for localhost / 127.0.0.1)";

struct UpsertIntegration {
  std::optional<std::string> id;  // none: a new integration
  std::string name;
  bool enabled = true;
  std::string webhook_url;
  commands::WebhookAuthInput auth;
  vault::PayloadSelection payloads;
};

const json::Record<UpsertIntegration>& json_record(json::Tag<UpsertIntegration>);

// The request "req" of upsert_integration; the reader's text on error.
std::expected<UpsertIntegration, std::string> read_upsert_integration(const json::Value& value);

// Whether the trimmed URL may be stored: https://..., or http:// to
// localhost or 127.0.0.1 exactly.
bool webhook_url_allowed(std::string_view trimmed_url);

// The authentication to store for the input, given what is stored now.
// Errors: Config "auth header name is empty", "bearer token is empty",
// "auth header name must be an HTTP token", "auth header value must not
// hold a line break or NUL".
IntegrationResult<vault::WebhookAuth> resolve_webhook_auth(const commands::WebhookAuthInput& input,
                                                           const std::optional<vault::WebhookAuth>& stored);

IntegrationResult<std::vector<commands::IntegrationView>> list_integrations(vault::VaultState& vault);
IntegrationResult<commands::IntegrationView> upsert_integration(const std::filesystem::path& profile,
                                                                vault::VaultState& vault,
                                                                const UpsertIntegration& request);
IntegrationResult<void> delete_integration(const std::filesystem::path& profile, vault::VaultState& vault,
                                           std::string_view id);

// A copy of the integration, turned on or off: the switch is the user's
// note and pushes that name the integration go ahead. Errors: VaultLocked;
// Config "no such destination: {id}".
IntegrationResult<vault::Integration> find_integration(vault::VaultState& vault, std::string_view id);

}  // namespace tavik::integrations
