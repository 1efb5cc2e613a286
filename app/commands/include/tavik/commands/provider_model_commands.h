#pragma once
// The bodies of the provider settings' two network commands, ready for the
// dispatcher: list_provider_models (arguments provider, apiKey, baseUrl)
// answers the provider's model ids, sorted and each once; probe_context_length
// (provider, baseUrl, model) answers the context length LM Studio loaded the
// model with, or null. Neither reads the vault: the key used is the apiKey
// argument alone. Failures are Provider errors with the provider client's
// text.
//
// Thread contract: both block for up to 40 s (the list and the probe, each
// with its reply body); run them on a blocking task.

#include <optional>
#include <string>

#include "tavik/commands/answer.h"
#include "tavik/foundation/settings_enums.h"

namespace tavik::commands {

Answer list_provider_models_command(foundation::ProviderKind provider, const std::optional<std::string>& api_key,
                                    const std::optional<std::string>& base_url);

Answer probe_context_length_command(foundation::ProviderKind provider, const std::optional<std::string>& base_url,
                                    const std::string& model);

}  // namespace tavik::commands
