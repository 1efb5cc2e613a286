/*
 * Opens the vault file into the shared VaultState, then changes or lists the provider settings
 * held there. Unlocking reads the file, parses the envelope, decrypts it and parses the keys, and
 * touches the state only when all of that has worked. Storing a provider edits the keys in memory
 * under the keys lock and then has save_vault_keys seal them to disk. Listing reads the same slot
 * and tells whether a key is set, not what it is.
 */
#include "tavik/vault/unlock.h"

#include <fmt/format.h>

#include "redact.h"
#include "tavik/base/try.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/envelope.h"
#include "tavik/vault/passphrase_envelope.h"

namespace tavik::vault {

// A failure at any step returns before the state is changed, so a mistyped passphrase leaves an
// already open vault open.
AppResult<void> unlock_vault(const Path& profile, VaultState& state, std::string_view passphrase) {
  const Path path = vault_path(profile);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(AppError::config("vault does not exist; create one in Welcome"));
  }
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return std::unexpected(foundation::io_error_from(bytes.error()));
  auto envelope = parse_vault_envelope(*bytes);
  if (!envelope) return std::unexpected(AppError::config(redact_found_strings(envelope.error().to_string())));
  auto plaintext = open_passphrase_envelope(*envelope, passphrase);
  if (!plaintext) return std::unexpected(vault_config_error(plaintext.error()));
  // The plaintext buffer wipes itself when released, on both paths below.
  const std::string_view text(reinterpret_cast<const char*>(plaintext->data()), plaintext->size());
  auto keys = parse_decrypted_keys(text);
  if (!keys)
    return std::unexpected(
        AppError::config(fmt::format("vault payload: {}", redact_found_strings(keys.error().to_string()))));
  // Keys and passphrase belong together: save_vault_keys answers vault_locked when either slot is
  // empty.
  state.set_keys(std::move(*keys));
  state.set_passphrase(passphrase);
  return {};
}

// Merges the update into the stored settings: a field the update lacks keeps its old value. An
// update with only context_tokens 0 removes the stored limit and leaves key, model and base URL
// alone.
AppResult<void> store_provider_key(const Path& profile, VaultState& state, ProviderKind kind,
                                   const ProviderConfig& update) {
  {
    // The keys lock has to end with this block, because save_vault_keys takes it again.
    auto keys = state.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    auto& configs = keys.slot->providers.configs;
    ProviderConfig merged = configs.contains(kind) ? configs.at(kind) : ProviderConfig{};
    if (update.api_key) {
      // An empty key means "remove the key"; without this case a provider could not lose its key
      // through an update.
      if (update.api_key->empty()) {
        merged.api_key.reset();
      } else {
        merged.api_key = *update.api_key;
      }
    }
    if (update.model) merged.model = *update.model;
    if (update.base_url) merged.base_url = *update.base_url;
    if (update.context_tokens) {
      if (*update.context_tokens == 0) {
        merged.context_tokens.reset();
      } else {
        merged.context_tokens = *update.context_tokens;
      }
    }
    configs.insert_or_assign(kind, std::move(merged));
  }
  return save_vault_keys(profile, state);
}

const json::Record<ProviderListEntry>& json_record(json::Tag<ProviderListEntry>) {
  static const json::Record<ProviderListEntry> record(
      "ProviderListEntry", {
                               json::field<&ProviderListEntry::name>("name"),
                               json::field<&ProviderListEntry::has_key>("has_key"),
                               json::field<&ProviderListEntry::model>("model"),
                               json::field<&ProviderListEntry::base_url>("base_url"),
                               json::field<&ProviderListEntry::context_tokens>("context_tokens"),
                           });
  return record;
}

// The gateway is listed even when it was never configured, so an open vault without providers
// gives one entry, not an empty list. Such an entry carries just the name and comes last.
AppResult<std::vector<ProviderListEntry>> collect_provider_list(VaultState& state) {
  auto keys = state.lock_keys();
  if (!keys.slot) return std::unexpected(AppError::vault_locked());
  std::vector<ProviderListEntry> list;
  bool has_gateway = false;
  for (const auto& [kind, config] : keys.slot->providers.configs) {
    has_gateway = has_gateway || kind == ProviderKind::TavikGateway;
    list.push_back(ProviderListEntry{.name = std::string(foundation::provider_kind_name(kind)),
                                     .has_key = config.api_key.has_value(),
                                     .model = config.model,
                                     .base_url = config.base_url,
                                     .context_tokens = config.context_tokens});
  }
  if (!has_gateway) {
    ProviderListEntry gateway;
    gateway.name = std::string(foundation::provider_kind_name(ProviderKind::TavikGateway));
    list.push_back(std::move(gateway));
  }
  return list;
}

}  // namespace tavik::vault
