#pragma once
// The sixteen vault commands of the page, as the dispatcher calls them:
// the arguments already read and checked, the answer written as the JSON
// text the page receives, or the AppError it receives as an error object.
// Each command calls one body of the vault and, after a success, the
// follow-up step of the vault services (start or stop them, announce a
// key change); a follow-up step never changes the answer.
//
//   vault_status             -> {"vault_exists":true,"unlocked":false}
//   vault_kind               -> "machine" | "passphrase" (or the marker's word)
//   vault_trust              ->
//   {"kind":..,"trusted_on":..|null,"this_machine":..}
//   recovery_words_acknowledge, unlock_vault, lock_vault, reset_vault,
//   init_vault_machine_mode, change_vault_passphrase,
//   recovery_words_restore, set_provider -> null
//   list_providers           ->
//   [{"name":..,"has_key":..,"model":..,"base_url":..,"context_tokens":..}]
//   switch_vault_mode        -> "machine" | "passphrase"
//   recovery_words_show, content_key_start_new -> ["word",...]
//   encryption_status        ->
//   {"content_key":..,"words_pending":..,"migration":{"done":..,"total":..}}
//
// Thread contract: the direct commands (vault_status, vault_kind,
// vault_trust, recovery_words_acknowledge, list_providers) do no key
// derivation and may run on the UI thread; the others block for key
// derivations and run on command tasks. Any number may run at once.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/vault/provider_config.h"
#include "tavik/vault/vault_services.h"

namespace tavik::vault {

using VaultAnswer = std::expected<std::string, foundation::AppError>;

class VaultCommands {
 public:
  explicit VaultCommands(std::shared_ptr<VaultServices> services) : m_services(std::move(services)) {}

  VaultAnswer vault_status();
  VaultAnswer vault_kind();
  VaultAnswer vault_trust();
  VaultAnswer recovery_words_acknowledge();
  VaultAnswer list_providers();

  VaultAnswer unlock_vault(std::string_view passphrase);
  VaultAnswer lock_vault();
  VaultAnswer reset_vault();
  VaultAnswer init_vault_machine_mode();
  VaultAnswer switch_vault_mode(const std::optional<std::string>& new_passphrase,
                                const std::optional<std::string>& current_passphrase);
  VaultAnswer change_vault_passphrase(std::string_view old_passphrase, std::string_view new_passphrase);
  VaultAnswer recovery_words_show(std::string_view passphrase);
  VaultAnswer recovery_words_restore(std::string_view words);
  VaultAnswer content_key_start_new();
  VaultAnswer encryption_status();
  VaultAnswer set_provider(ProviderKind provider, const ProviderConfig& config);

  VaultServices& services() { return *m_services; }

 private:
  const std::filesystem::path& profile() const;
  foundation::AppState& app() const;
  VaultState& vault() const;

  std::shared_ptr<VaultServices> m_services;
};

// The provider configuration of set_provider's "config" argument: the keys
// "api_key", "model", "base_url" (text or null) and "context_tokens" (an
// unsigned 32-bit number or null), each optional. The error is the JSON
// reader's text.
std::expected<ProviderConfig, std::string> read_provider_config_argument(const json::Value& value);

}  // namespace tavik::vault
