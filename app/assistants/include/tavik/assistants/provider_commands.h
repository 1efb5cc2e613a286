#pragma once
// The provider settings' network commands over the vault: the values typed
// in the form win, the stored configuration fills in what was left empty
// (a locked vault or a provider without entry simply has none), and the
// provider defaults the rest. And set_ai_provider, this machine's choice.
//
// Thread contract: the list and the probe block on the network (up to the
// provider client's time limits); run them off the UI thread. The vault's
// key slot is held only while the stored fields are copied.

#include <optional>
#include <string>

#include "tavik/assistants/provider_resolution.h"
#include "tavik/commands/answer.h"

namespace tavik::assistants {

commands::Answer list_provider_models_for(vault::VaultState& vault, ProviderKind provider,
                                          const std::optional<std::string>& api_key,
                                          const std::optional<std::string>& base_url);

// Null at once, without a request, for every provider but LM Studio.
commands::Answer probe_context_length_for(vault::VaultState& vault, ProviderKind provider,
                                          const std::optional<std::string>& base_url, const std::string& model);

// Saves this machine's provider choice. Choosing "local" goes through the
// built-in model (refused, choice kept, when it cannot run or is not
// installed; no model at all counts as a machine that cannot run it).
AppResult<void> set_ai_provider_body(foundation::AppState& state, BuiltinModel* builtin,
                                     std::optional<ProviderKind> provider);

}  // namespace tavik::assistants
