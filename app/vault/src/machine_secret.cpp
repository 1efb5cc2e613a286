/*
 * Builds a vault passphrase from a fixed label and the machine's GUID, and recognises such a
 * passphrase later by that label.
 */
#include "tavik/vault/machine_secret.h"

#include "tavik/platform/machine_guid.h"

namespace tavik::vault {

SecretText machine_passphrase(const std::vector<std::filesystem::path>& id_files) {
  const std::string guid = id_files.empty() ? platform::read_machine_guid() : platform::read_machine_guid(id_files);
  // Without a GUID the result is empty, not the bare label, which would be the same on every
  // machine.
  if (guid.empty()) return SecretText();
  std::string text;
  // Reserving first keeps the appends from reallocating and leaving an unwiped copy behind.
  text.reserve(MACHINE_LABEL.size() + guid.size());
  text.append(MACHINE_LABEL).append(guid);
  SecretText secret(text);
  crypto::secure_zero(text.data(), text.size());
  return secret;
}

bool holds_machine_passphrase(VaultState& state) {
  auto access = state.lock_passphrase();
  return access.slot.has_value() && access.slot->reveal().starts_with(MACHINE_LABEL);
}

}  // namespace tavik::vault
