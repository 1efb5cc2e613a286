#pragma once
// VaultState: the process's open vault. Two slots, each behind its own
// lock: the decrypted key content (the vault counts as unlocked exactly
// while it holds content) and the passphrase that opened or created it.
//
// Lock order: keys before passphrase, never the other way round. The
// passphrase is kept in a buffer wiped whenever it is replaced, cleared or
// released.
//
// Thread contract: every member function may be called from any thread.

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik/vault/decrypted_keys.h"
#include "tavik/vault/secret_text.h"

namespace tavik::vault {

class VaultState {
 public:
  VaultState() = default;
  VaultState(const VaultState&) = delete;
  VaultState& operator=(const VaultState&) = delete;

  // The keys slot under its lock, for readers and writers of the content.
  struct KeysAccess {
    std::unique_lock<std::mutex> lock;
    std::optional<DecryptedKeys>& slot;
  };
  KeysAccess lock_keys() { return {std::unique_lock(m_keys_mutex), m_keys}; }

  // The passphrase slot under its lock. Take it after the keys lock when
  // both are needed.
  struct PassphraseAccess {
    std::unique_lock<std::mutex> lock;
    std::optional<SecretText>& slot;
  };
  PassphraseAccess lock_passphrase() { return {std::unique_lock(m_passphrase_mutex), m_passphrase}; }

  // Replaces the held content (the previous content is dropped).
  void set_keys(DecryptedKeys keys);
  void clear_keys();
  // Replaces the held passphrase with a copy; the old one is wiped.
  void set_passphrase(std::string_view passphrase);
  void clear_passphrase();

  // What a lock of the vault also has to forget outside this library (the
  // pairing window, the cached sync identity, the media cache). The shell
  // registers them at start-up; reset_vault_state runs them in order.
  void add_lock_hook(std::function<void()> hook);
  void run_lock_hooks();

 private:
  std::mutex m_keys_mutex;
  std::optional<DecryptedKeys> m_keys;
  std::mutex m_passphrase_mutex;
  std::optional<SecretText> m_passphrase;
  std::mutex m_hooks_mutex;
  std::vector<std::function<void()>> m_lock_hooks;
};

// True while the keys slot holds content.
bool vault_is_unlocked(VaultState& state);

}  // namespace tavik::vault
