#pragma once
// The AI provider state the page shows on the built-in model card: none
// chosen, vault locked, configured, key missing, built-in model installing
// or unsupported, with the hint to show.
//
// Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "tavik/foundation/settings_enums.h"
#include "tavik/vault/provider_config.h"

namespace tavik::assistants {

struct AiProviderStatus {
  std::string_view state;  // "None", "VaultLocked", "Configured", "Missing", "Installing", "Unsupported"
  std::optional<foundation::ProviderKind> provider;
  std::optional<std::string> hint;
  bool operator==(const AiProviderStatus&) const = default;
};

// `providers` is null while the vault is locked. Only the vault's stored
// key counts: a key from the environment still shows "Missing".
AiProviderStatus ai_provider_status(std::optional<foundation::ProviderKind> active, const vault::Providers* providers,
                                    bool builtin_installed, bool builtin_unsupported, bool builtin_downloading);

// {"state","provider","hint"}, compact.
std::string serialize_ai_provider_status(const AiProviderStatus& status);

}  // namespace tavik::assistants
