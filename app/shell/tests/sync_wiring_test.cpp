// The device link as the application wires it: locking the vault ends the
// pairing window and forgets the cached sync identity.

#include "sync_wiring.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

constexpr std::string_view PASSPHRASE = "violet canyon harbor drift 7 quartz lantern";
constexpr std::int64_t NOW = 1'800'000'000;

TEST(SyncWiring, ALockEndsThePairingWindowAndForgetsTheIdentity) {
  testing::TempDir profile;
  vault::ScopedSealKdfParamsForTests cheap(vault::KdfParams{8192, 1, 1});
  vault::VaultState vault;
  ASSERT_TRUE(vault::create_vault(profile.path(), PASSPHRASE, vault));
  sync::invalidate_identity_cache();
  const auto parts = wire_sync_link(&vault, {});

  ASSERT_TRUE(sync::pairing_begin(*parts->pairing, profile.path(), vault, "192.0.2.10", NOW));
  const auto first = sync::load_sync_identity(profile.path(), vault);
  ASSERT_TRUE(first);
  ASSERT_TRUE(sync::pairing_window_open(*parts->pairing, NOW + 1));

  vault::reset_vault_state(vault);  // what locking does
  EXPECT_FALSE(sync::pairing_window_state(*parts->pairing));

  // Had the cache survived, the identity would come back without the file.
  std::filesystem::remove(sync::identity_path(profile.path()));
  ASSERT_TRUE(vault::unlock_vault(profile.path(), vault, PASSPHRASE));
  const auto after = sync::load_sync_identity(profile.path(), vault);
  ASSERT_TRUE(after);
  EXPECT_NE(after->device_id, first->device_id);
  sync::invalidate_identity_cache();
}

}  // namespace
}  // namespace tavik::shell
