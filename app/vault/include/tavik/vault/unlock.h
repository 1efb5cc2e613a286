#pragma once
// Unlocking the vault with a passphrase (typed, or the machine secret), and
// the AI provider settings kept in the held content.
//
// Thread contract: any thread; the locks of VaultState are taken one after
// the other, never together. Unlocking runs
// the passphrase key derivation: not for the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/vault/provider_config.h"
#include "tavik/vault/vault_files.h"

namespace tavik::vault {

// Reads keys.vault.json, opens it with the passphrase and holds its
// content and the passphrase. A failure changes nothing: a vault that was
// unlocked keeps its content and passphrase.
AppResult<void> unlock_vault(const Path& profile, VaultState& state, std::string_view passphrase);

// Merges `update` into the held configuration of the provider and saves:
// an absent field keeps the stored value; an empty api_key removes the key;
// context_tokens 0 removes the context length.
AppResult<void> store_provider_key(const Path& profile, VaultState& state, ProviderKind kind,
                                   const ProviderConfig& update);

// One configured provider as the page sees it: never the key itself.
struct ProviderListEntry {
  std::string name;
  bool has_key = false;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<std::uint32_t> context_tokens;
  bool operator==(const ProviderListEntry&) const = default;
};
const json::Record<ProviderListEntry>& json_record(json::Tag<ProviderListEntry>);

// The configured providers in kind order, then "tavik_gateway" when it is
// not among them. VaultLocked while locked.
AppResult<std::vector<ProviderListEntry>> collect_provider_list(VaultState& state);

}  // namespace tavik::vault
