/*
 * Guards the keys, the passphrase and the lock hooks with a mutex each, so changing one doesn't
 * wait for another.
 */
#include "tavik/vault/vault_state.h"

namespace tavik::vault {

void VaultState::set_keys(DecryptedKeys keys) {
  std::lock_guard lock(m_keys_mutex);
  m_keys = std::move(keys);
}

void VaultState::clear_keys() {
  std::lock_guard lock(m_keys_mutex);
  m_keys.reset();
}

void VaultState::set_passphrase(std::string_view passphrase) {
  // Copied before locking, which keeps the allocation outside the lock.
  SecretText copy(passphrase);
  std::lock_guard lock(m_passphrase_mutex);
  // SecretText wipes the buffer it releases, so the old text is zeroed here.
  m_passphrase = std::move(copy);
}

void VaultState::clear_passphrase() {
  std::lock_guard lock(m_passphrase_mutex);
  m_passphrase.reset();
}

void VaultState::add_lock_hook(std::function<void()> hook) {
  std::lock_guard lock(m_hooks_mutex);
  m_lock_hooks.push_back(std::move(hook));
}

void VaultState::run_lock_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(m_hooks_mutex);
    // Hooks run from a copy with the mutex released, so a hook may itself call add_lock_hook.
    hooks = m_lock_hooks;
  }
  for (const auto& hook : hooks) hook();
}

bool vault_is_unlocked(VaultState& state) { return state.lock_keys().slot.has_value(); }

}  // namespace tavik::vault
