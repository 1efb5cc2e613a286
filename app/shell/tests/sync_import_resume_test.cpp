// A phone session whose import was killed (SIGKILL, in a child process) as
// it wrote its files into the staging folder: the session stays staged in
// the inbox beside ".<id>.importing", and the library lacks it. At the next
// start the application's sync parts import it as soon as the vault is
// open, without waiting for the phone to say hello again.

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>

#include "shell_test_values.h"
#include "sync_import_wiring.h"
#include "sync_wiring.h"
#include "tavik/crypto/secret.h"
#include "tavik/fixtures/phone_sessions.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/library_rows.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/discovery/ble_peripheral.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/child_test.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* PHONE = "phone-1";
constexpr const char* PHONE_SESSION = "tavik-1700000000";

sync::SyncEmit no_events() {
  return [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; };
}

// The child's side: the parent's profile and vault, the import the upload
// starts, and death at the first file written into the staging folder.
TEST(SyncImportKillChild, ImportsUntilItIsKilled) {
  const auto profile = sealfile::testing::join_parent_profile();
  if (!profile) GTEST_SKIP() << "runs only as the child of the sync import kill test";
  vault::ScopedSealKdfParamsForTests cheap(vault::KdfParams{8192, 1, 1});
  auto vault = std::make_shared<vault::VaultState>();
  ASSERT_TRUE(vault::unlock_vault(*profile, *vault, testing::STRONG_PASSPHRASE));
  const SyncImportWiring wiring{.state = foundation::new_app_state(*profile),
                                .vault = vault,
                                .finalize = nullptr,
                                .emit = no_events(),
                                .builtin = nullptr,
                                .notify_phone = nullptr};
  auto worker = make_sync_import_worker(wiring);
  ASSERT_TRUE(worker);
  const std::string staging = std::string(".") + PHONE_SESSION + ".importing";
  syncsafe::ScopedFileFaults kill_at(
      [&](syncsafe::FileOp op, const fs::path& path) {
        if (op == syncsafe::FileOp::Create && path.string().find(staging) != std::string::npos) ::raise(SIGKILL);
        return 0;
      },
      [](std::uint64_t) {});
  sync::SyncRouteHooks routes;
  wire_import_hooks(routes, *worker, wiring);
  routes.start_import(PHONE);
  worker->wait_idle();
  FAIL() << "the import was not killed";
}

TEST(SyncImportResume, APhoneSessionWhoseImportWasKilledIsImportedWhenTheVaultOpensAtTheNextStart) {
  ::tavik::testing::TempDir profile;
  vault::ScopedSealKdfParamsForTests cheap(vault::KdfParams{8192, 1, 1});
  auto vault = std::make_shared<vault::VaultState>();
  ASSERT_TRUE(vault::create_vault(profile.path(), testing::STRONG_PASSPHRASE, *vault));
  sync::invalidate_identity_cache();
  const sealfile::ContentKeyPair content = sealfile::generate_content_key_pair();
  const std::string key_text = sealfile::testing::content_key_text(content);
  ASSERT_TRUE(sealfile::testing::join_sealed_profile(profile.path(), key_text));
  ASSERT_TRUE(sync::load_sync_identity(profile.path(), *vault)) << "the desktop's identity the phone seals for";

  // Every file of the phone's session uploaded into the inbox.
  fixtures::PhoneSessionPlan planned;
  planned.session = PHONE_SESSION;
  planned.title = "Phone standup";
  planned.chunks = {fixtures::wav_chunk("chunks/0001/mic.wav", 1), fixtures::wav_chunk("chunks/0002/mic.wav", 2)};
  const fs::path inbox = sync::inbox_root(profile.path());
  for (const auto& [name, bytes] : fixtures::phone_session_files(planned)) {
    ASSERT_TRUE(sync::store_inbox_session_file(inbox, PHONE, planned.session, name,
                                               sync::content_digest(crypto::as_bytes(bytes)), crypto::as_bytes(bytes)));
  }

  const pid_t child =
      tavik::testing::spawn_child_test("SyncImportKillChild.*", sealfile::testing::child_profile_env(profile.path(), key_text));
  ASSERT_TRUE(tavik::testing::ended_by_sigkill(child));
  const fs::path sessions = foundation::sessions_path(profile.path());
  EXPECT_TRUE(fs::is_directory(sessions / (std::string(".") + PHONE_SESSION + ".importing")))
      << "killed as it wrote the staging folder";
  auto state = foundation::new_app_state(profile.path());
  auto before = library::list_session_rows(*state);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->empty());

  // The next start: the application's sync parts, the vault open.
  sync::invalidate_identity_cache();
  const auto parts = wire_sync_link(vault.get(), {});
  sync::PeripheralOptions no_bluetooth;
  no_bluetooth.open_platform = []() -> std::expected<std::unique_ptr<sync::BlePeripheral>, std::string> {
    return std::unexpected("no Bluetooth in this test");
  };
  no_bluetooth.adapter_state = [] { return std::string("unsupported"); };
  wire_sync_server(*parts, {.state = state,
                            .vault = vault,
                            .emit = no_events(),
                            .spawn_blocking = [](std::function<void()> task) { task(); },
                            .finalize = nullptr,
                            .builtin = nullptr,
                            .port = 0,
                            .peripheral = std::make_shared<sync::PeripheralHandle>(std::move(no_bluetooth))});
  ASSERT_TRUE(parts->import_worker);
  (void)parts->reconcile_server();  // what the vault's services call once it is open
  parts->import_worker->wait_idle();

  auto rows = library::list_session_rows(*state);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().session_id, PHONE_SESSION);
  EXPECT_EQ(rows->front().title, "Phone standup");
  EXPECT_FALSE(fs::exists(sessions / (std::string(".") + PHONE_SESSION + ".importing")));
  parts->import_worker->stop();
  sync::invalidate_identity_cache();
  sealfile::reset_key_store_for_tests();
}

}  // namespace
}  // namespace tavik::shell
