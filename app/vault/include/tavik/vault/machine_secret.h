#pragma once
// The machine-bound vault's secret: the program's machine label followed by
// this installation's machine id (platform/machine_guid.h). The label is a
// constant of the program, never shown, logged or stored: every
// machine-mode vault was sealed with it, so it may never change, and no
// settings file can change it. A held passphrase that starts with it is
// recognised as the machine's.
//
// Thread contract: any thread; nothing is cached and nothing is logged.

#include <filesystem>
#include <string_view>
#include <vector>

#include "tavik/vault/secret_text.h"
#include "tavik/vault/vault_state.h"

namespace tavik::vault {

// 17 printable ASCII characters; a chosen passphrase may not begin with it.
inline constexpr std::string_view MACHINE_LABEL = "tavik-machinekey:";

// The label followed by the machine id read from `id_files` (the system's
// files when none are given); empty when no id can be read.
SecretText machine_passphrase(const std::vector<std::filesystem::path>& id_files = {});

// Whether the held passphrase begins with the label.
bool holds_machine_passphrase(VaultState& state);

}  // namespace tavik::vault
