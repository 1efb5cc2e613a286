#pragma once
// The vault fixture with what the lifecycle code also needs: the
// application state of the temporary profile, a machine id of its own (so
// machine mode works the same on every computer), and helpers that build
// a vault with a content key and a sync identity.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tavik/foundation/app_state.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/machine_secret.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_mode_change.h"
#include "vault_fixture.h"

namespace tavik::vault::test {

// "ok", or the error's display text.
template <class T>
std::string error_text(const AppResult<T>& result) {
  return result ? "ok" : display_app_error(result.error());
}

inline constexpr std::string_view IDENTITY_PLAINTEXT = R"({"schema_version":2,"device_id":"desk-1"})";

class LifecycleFixture : public VaultFixture {
 protected:
  LifecycleFixture() {
    std::filesystem::create_directories(m_machine_dir.path());
    write_text(m_machine_dir / "machine-id", "5c1f0e2a9b7d4c3e8f6a1b2c3d4e5f60\n");
    m_machine.id_files = {m_machine_dir / "machine-id"};
  }

  foundation::AppState& app() { return *m_app; }
  const MachineKeySource& machine() const { return m_machine; }
  std::string machine_passphrase_text() { return std::string(current_machine_passphrase(machine()).reveal()); }

  // A passphrase-mode vault with a content key (its five words returned)
  // and a sync identity, all sealed with `passphrase`.
  RecoveryWords make_vault(std::string_view passphrase) {
    EXPECT_TRUE(create_vault(profile(), passphrase, state()));
    EXPECT_TRUE(write_vault_kind(profile(), VAULT_KIND_PASSPHRASE));
    auto init = content_key_init(profile(), state(), true);
    EXPECT_TRUE(init.has_value());
    EXPECT_EQ(init->state, ContentKeyState::Created);
    write_identity(passphrase);
    return init->words;
  }

  void write_identity(std::string_view passphrase) {
    write_text(profile() / sync_identity_file_name(),
               *seal_vault_file(crypto::as_bytes(IDENTITY_PLAINTEXT), passphrase));
  }

  // The one content-key slot of the profile.
  sealfile::ContentKeySlot only_slot() {
    const auto slots = sealfile::load_content_key_folder(profile());
    EXPECT_EQ(slots.size(), 1u);
    return slots.empty() ? sealfile::ContentKeySlot{} : slots.front();
  }

  bool opens(const std::filesystem::path& path, std::string_view passphrase) {
    return open_vault_file(path, passphrase).has_value();
  }

  testing::TempDir m_machine_dir;
  std::shared_ptr<foundation::AppState> m_app = foundation::new_app_state(profile());
  MachineKeySource m_machine;
};

}  // namespace tavik::vault::test
