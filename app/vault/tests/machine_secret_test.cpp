#include "tavik/vault/machine_secret.h"

#include <gtest/gtest.h>

#include "tavik/foundation/settings_store.h"
#include "tavik/vault/unlock.h"
#include "vault_fixture.h"

namespace tavik::vault {
namespace {

using test::write_text;

constexpr std::string_view GUID = "4c4c4544-0042-3510-8052-b4c04f4d3732";

class MachineSecret : public test::VaultFixture {
 protected:
  std::vector<Path> id_files() { return {profile() / "machine-id", profile() / "dbus-machine-id"}; }
};

TEST_F(MachineSecret, IsTheLabelFollowedByTheMachineId) {
  write_text(profile() / "machine-id", std::string(GUID) + "\n");
  const SecretText secret = machine_passphrase("tavik-machinekey:", id_files());
  EXPECT_EQ(secret.reveal().size(), 53u);
  EXPECT_EQ(secret.reveal(), "tavik-machinekey:" + std::string(GUID));
}

TEST_F(MachineSecret, IsEmptyWithoutAMachineId) {
  EXPECT_TRUE(machine_passphrase("tavik-machinekey:", id_files()).empty());
  write_text(profile() / "machine-id", " \n");
  EXPECT_TRUE(machine_passphrase("tavik-machinekey:", id_files()).empty());
  write_text(profile() / "dbus-machine-id", "ABCDEF0123\n");
  EXPECT_EQ(machine_passphrase("tavik-machinekey:", id_files()).reveal(), "tavik-machinekey:ABCDEF0123");
}

TEST_F(MachineSecret, LabelComesFromThisMachinesSettings) {
  foundation::AppState app(profile());
  EXPECT_EQ(vault_machine_label(app), "tavik-machinekey:");
  ASSERT_TRUE(foundation::modify_machine_settings(app, [](auto& s) { s.vault_machine_label = "office-fleet-key:"; }));
  EXPECT_EQ(vault_machine_label(app), "office-fleet-key:");
  ASSERT_TRUE(foundation::modify_machine_settings(app, [](auto& s) { s.vault_machine_label = ""; }));
  EXPECT_EQ(vault_machine_label(app), "tavik-machinekey:");
}

TEST_F(MachineSecret, HeldMachinePassphraseIsRecognisedByItsLabel) {
  EXPECT_FALSE(holds_machine_passphrase(state(), "tavik-machinekey:"));
  state().set_passphrase("tavik-machinekey:" + std::string(GUID));
  EXPECT_TRUE(holds_machine_passphrase(state(), "tavik-machinekey:"));
  EXPECT_FALSE(holds_machine_passphrase(state(), "other-label-here:"));
  state().set_passphrase("tavik-machinekey" + std::string(GUID));  // no colon
  EXPECT_FALSE(holds_machine_passphrase(state(), "tavik-machinekey:"));
}

TEST_F(MachineSecret, MachineModeVaultOpensAcrossRestartsOnlyWithTheSameLabelAndId) {
  write_text(profile() / "machine-id", std::string(GUID) + "\n");
  const SecretText secret = machine_passphrase("tavik-machinekey:", id_files());
  ASSERT_TRUE(create_vault(profile(), secret.reveal(), state()));
  ASSERT_TRUE(write_vault_kind(profile(), "machine"));

  restart();
  EXPECT_EQ(vault_kind(profile()), "machine");
  ASSERT_TRUE(unlock_vault(profile(), state(), machine_passphrase("tavik-machinekey:", id_files()).reveal()));
  EXPECT_TRUE(holds_machine_passphrase(state(), "tavik-machinekey:"));

  restart();
  EXPECT_FALSE(unlock_vault(profile(), state(), machine_passphrase("other-label-here:", id_files()).reveal()));
  write_text(profile() / "machine-id", "0000000000000000000000000000000a\n");
  EXPECT_FALSE(unlock_vault(profile(), state(), machine_passphrase("tavik-machinekey:", id_files()).reveal()));
  expect_log_free_of({GUID});
}

}  // namespace
}  // namespace tavik::vault
