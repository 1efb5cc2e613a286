/*
 * Builds the machine mode passphrase from an id file and checks that a vault sealed with it opens
 * again after a restart. The id files lie in the fixture's temporary profile, so the id of the
 * computer running the tests plays no part.
 */
#include "tavik/vault/machine_secret.h"

#include <gtest/gtest.h>

#include "tavik/vault/unlock.h"
#include "vault_fixture.h"

namespace tavik::vault {
namespace {

using test::write_text;

constexpr std::string_view GUID = "4c4c4544-0042-3510-8052-b4c04f4d3732";

class MachineSecret : public test::VaultFixture {
 protected:
  // The order counts: the second path is used when the first is missing or blank.
  std::vector<Path> id_files() { return {profile() / "machine-id", profile() / "dbus-machine-id"}; }
};

TEST_F(MachineSecret, IsTheProgramsLabelFollowedByTheMachineId) {
  EXPECT_EQ(MACHINE_LABEL.size(), 17u);
  write_text(profile() / "machine-id", std::string(GUID) + "\n");
  const SecretText secret = machine_passphrase(id_files());
  // 17 label characters and 36 of the id make 53, so the file's newline is not part of the
  // passphrase.
  EXPECT_EQ(secret.reveal().size(), 53u);
  EXPECT_EQ(secret.reveal(), "tavik-machinekey:" + std::string(GUID));
}

TEST_F(MachineSecret, IsEmptyWithoutAMachineId) {
  EXPECT_TRUE(machine_passphrase(id_files()).empty());
  // A file of white space counts as having no id, so the search goes on to the second path.
  write_text(profile() / "machine-id", " \n");
  EXPECT_TRUE(machine_passphrase(id_files()).empty());
  write_text(profile() / "dbus-machine-id", "ABCDEF0123\n");
  EXPECT_EQ(machine_passphrase(id_files()).reveal(), "tavik-machinekey:ABCDEF0123");
}

TEST_F(MachineSecret, HeldMachinePassphraseIsRecognisedByItsLabel) {
  EXPECT_FALSE(holds_machine_passphrase(state()));
  state().set_passphrase("tavik-machinekey:" + std::string(GUID));
  EXPECT_TRUE(holds_machine_passphrase(state()));
  state().set_passphrase("other-label-here:" + std::string(GUID));
  EXPECT_FALSE(holds_machine_passphrase(state()));
  // The colon belongs to the label, so the text before it is not enough.
  state().set_passphrase("tavik-machinekey" + std::string(GUID));  // no colon
  EXPECT_FALSE(holds_machine_passphrase(state()));
}

TEST_F(MachineSecret, MachineModeVaultOpensAcrossRestartsOnlyWithTheSameId) {
  write_text(profile() / "machine-id", std::string(GUID) + "\n");
  const SecretText secret = machine_passphrase(id_files());
  ASSERT_TRUE(create_vault(profile(), secret.reveal(), state()));
  ASSERT_TRUE(write_vault_kind(profile(), "machine"));

  restart();
  EXPECT_EQ(vault_kind(profile()), "machine");
  ASSERT_TRUE(unlock_vault(profile(), state(), machine_passphrase(id_files()).reveal()));
  EXPECT_TRUE(holds_machine_passphrase(state()));

  restart();
  // Another id gives another passphrase, which the stored vault refuses.
  write_text(profile() / "machine-id", "0000000000000000000000000000000a\n");
  EXPECT_FALSE(unlock_vault(profile(), state(), machine_passphrase(id_files()).reveal()));
  expect_log_free_of({GUID});
}

}  // namespace
}  // namespace tavik::vault
