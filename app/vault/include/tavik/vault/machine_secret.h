#pragma once
// The machine-bound vault's secret: a label followed by this installation's
// machine id (platform/machine_guid.h). The label is this machine's setting
// `vault_machine_label` (default "tavik-machinekey:"); a held passphrase
// that starts with it is recognised as the machine's.
//
// Thread contract: any thread; nothing is cached and nothing is logged.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_state.h"
#include "tavik/vault/secret_text.h"
#include "tavik/vault/vault_state.h"

namespace tavik::vault {

// The label in force for this machine: the setting, or the default when
// the setting is empty.
std::string vault_machine_label(foundation::AppState& app);

// The label followed by the machine id read from `id_files` (the system's
// files when none are given); empty when no id can be read.
SecretText machine_passphrase(std::string_view label, const std::vector<std::filesystem::path>& id_files = {});

// Whether the held passphrase begins with the label.
bool holds_machine_passphrase(VaultState& state, std::string_view label);

}  // namespace tavik::vault
