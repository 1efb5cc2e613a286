#include "tavik/vault/machine_secret.h"

#include "tavik/platform/machine_guid.h"

namespace tavik::vault {

std::string vault_machine_label(foundation::AppState& app) {
  std::string label = foundation::current_machine_settings(app).vault_machine_label;
  if (label.empty()) return std::string(foundation::DEFAULT_VAULT_MACHINE_LABEL);
  return label;
}

SecretText machine_passphrase(std::string_view label, const std::vector<std::filesystem::path>& id_files) {
  const std::string guid = id_files.empty() ? platform::read_machine_guid() : platform::read_machine_guid(id_files);
  if (guid.empty()) return SecretText();
  std::string text;
  text.reserve(label.size() + guid.size());
  text.append(label).append(guid);
  SecretText secret(text);
  crypto::secure_zero(text.data(), text.size());
  return secret;
}

bool holds_machine_passphrase(VaultState& state, std::string_view label) {
  if (label.empty()) return false;
  auto access = state.lock_passphrase();
  return access.slot.has_value() && access.slot->reveal().starts_with(label);
}

}  // namespace tavik::vault
