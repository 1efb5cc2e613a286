// The device link as the application wires it: locking the vault ends the
// pairing window and forgets the cached sync identity; deleting a session
// that came from a phone leaves the desktop's signed tombstone; an uploaded
// phone session is imported into the library.

#include "sync_wiring.h"

#include <gtest/gtest.h>

#include <mutex>

#include "sync_import_wiring.h"
#include "tavik/crypto/secret.h"
#include "tavik/fixtures/phone_sessions.h"
#include "tavik/library/library_rows.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/key_wrap.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/inbox/inbox_files.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_page.h"
#include "tavik/json/json.h"
#include "tavik/shell/app.h"
#include "tavik/vault/vault_services.h"

#include "shell_test_values.h"
#include "tavik/base/base64.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/session_deletion.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/tombstones.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

// Tests the link's wiring on temporary profiles with real vaults, first through the wiring
// functions called directly, then through a whole Application, then through the hooks the upload
// route uses. In each case the test acts as the user or the phone would, then reads the result
// back from disk or from the library. The identity cache, the session deletion hook and the key
// store belong to the process, not to a profile. A test therefore clears what it touches, so that
// no identity, hook or key of one profile reaches the next test.
constexpr std::int64_t SYNC_NOW = 1'800'000'000;

TEST(SyncWiring, ALockEndsThePairingWindowAndForgetsTheIdentity) {
  ::tavik::testing::TempDir profile;
  // Must be in force before create_vault seals the passphrase, and stays so until the test ends.
  vault::ScopedSealKdfParamsForTests cheap(vault::KdfParams{8192, 1, 1});
  vault::VaultState vault;
  ASSERT_TRUE(vault::create_vault(profile.path(), testing::STRONG_PASSPHRASE, vault));
  sync::invalidate_identity_cache();
  // The link gets the vault's bare address, so parts is declared after the vault and destroyed
  // before it.
  const auto parts = wire_sync_link(&vault, {});

  ASSERT_TRUE(sync::pairing_begin(*parts->pairing, profile.path(), vault, "192.0.2.10", SYNC_NOW));
  const auto first = sync::load_sync_identity(profile.path(), vault);
  ASSERT_TRUE(first);
  // One second in, the window is still open. Its absence after the reset therefore comes from the
  // lock and not from its time running out.
  ASSERT_TRUE(sync::pairing_window_open(*parts->pairing, SYNC_NOW + 1));

  vault::reset_vault_state(vault);  // what locking does
  EXPECT_FALSE(sync::pairing_window_state(*parts->pairing));

  // Had the cache survived, the identity would come back without the file.
  std::filesystem::remove(sync::identity_path(profile.path()));
  ASSERT_TRUE(vault::unlock_vault(profile.path(), vault, testing::STRONG_PASSPHRASE));
  // With neither cache nor file left, the load makes a fresh identity instead of failing, so a
  // different device id proves that the cache was emptied.
  const auto after = sync::load_sync_identity(profile.path(), vault);
  ASSERT_TRUE(after);
  EXPECT_NE(after->device_id, first->device_id);
  sync::invalidate_identity_cache();
}

TEST(SyncWiring, DeletingASessionFromAPhoneLeavesItsSignedTombstone) {
  ::tavik::testing::TempDir profile;
  vault::ScopedSealKdfParamsForTests cheap(vault::KdfParams{8192, 1, 1});
  auto vault = std::make_shared<vault::VaultState>();
  ASSERT_TRUE(vault::create_vault(profile.path(), testing::STRONG_PASSPHRASE, *vault));
  sync::invalidate_identity_cache();
  auto state = foundation::new_app_state(profile.path());
  // Has to come before the deletions: it installs the hook that delete_session_folder runs, and
  // without it the folders would go and leave no tombstone.
  wire_desktop_tombstones(state, vault);

  const std::filesystem::path sessions = foundation::sessions_path(profile.path());
  // A failed ASSERT_TRUE returns from this lambda only: the test is marked failed but goes on with
  // the next session.
  const auto write = [&](std::string_view id, std::string_view manifest) {
    std::filesystem::create_directories(sessions / id);
    ASSERT_TRUE(syncsafe::syncsafe_write_atomic(sessions / id / "manifest.json", manifest));
  };
  // Three origins: a device and a session, which signs "tavik-41"; a device alone, which falls
  // back to the folder's id; and an empty device, which counts as no phone.
  write("tavik-1700000001", R"({"origin_device":"phone-1","origin_session":"tavik-41"})");
  write("tavik-1700000002", R"({"origin_device":"phone-1"})");
  write("tavik-1700000003", R"({"origin_device":""})");
  for (const char* id : {"tavik-1700000001", "tavik-1700000002", "tavik-1700000003"}) {
    ASSERT_TRUE(library::delete_session_folder(*state, id)) << id;
  }
  // The hook is set for the process, so it would outlast this profile and run on a later test's
  // deletions.
  library::set_session_deletion_hook({});

  const auto identity = sync::load_sync_identity(profile.path(), *vault);
  ASSERT_TRUE(identity);
  const std::string public_key = base::base64_encode(sync::signing_key(*identity)->public_key);
  const std::filesystem::path inbox = sync::inbox_root(profile.path());
  // Sequence numbers run on across deletions, so the loop must visit the sessions in the order
  // they were deleted: "tavik-41" carries 1 and "tavik-1700000002" carries 2.
  std::uint64_t seq = 0;
  // With no origin_session the library session's id is the one signed.
  for (const char* phone_session : {"tavik-41", "tavik-1700000002"}) {
    auto stored = syncsafe::syncsafe_read(sync::tombstone_path(inbox, phone_session, "phone-1"));
    ASSERT_TRUE(stored) << phone_session;
    const auto record = sync::read_tombstone_record(*stored);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->origin, identity->device_id);
    EXPECT_EQ(record->seq, ++seq);
    EXPECT_TRUE(sync::verify_tombstone(*record, public_key));
  }
  // A session that names no phone leaves none.
  EXPECT_FALSE(sync::is_tombstoned(inbox, "tavik-1700000003", ""));
  // Counts the folder's entries as well, since the check above would miss a third tombstone stored
  // under another name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(inbox / "tombstones"), {}), 2);
  sync::invalidate_identity_cache();
}

TEST(SyncWiring, TheRunningApplicationLeavesATombstoneWhenAPhoneMeetingIsDeleted) {
  ::tavik::testing::TempDir profile;
  vault::ScopedSealKdfParamsForTests cheap(vault::KdfParams{8192, 1, 1});
  sync::invalidate_identity_cache();
  AppOptions options;
  options.state = foundation::new_app_state(profile.path());
  options.vault = std::make_shared<vault::VaultHost>();
  options.vault->app = options.state;
  options.vault->vault = std::make_shared<vault::VaultState>();
  ASSERT_TRUE(vault::create_vault(profile.path(), testing::STRONG_PASSPHRASE, *options.vault->vault));
  // Copied before options is moved into the application, because the identity is loaded from this
  // vault at the end.
  auto vault = options.vault->vault;
  // No wiring function is called by hand here: the application has to install the deletion hook
  // itself.
  Application app(std::move(options));

  const std::filesystem::path folder = foundation::sessions_path(profile.path()) / "tavik-1700000009";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(syncsafe::syncsafe_write_atomic(folder / "manifest.json",
                                              R"({"origin_device":"phone-9","origin_session":"tavik-9"})"));
  auto page = std::make_shared<testing::FakePage>();
  app.commands().handle(Call{"delete_session", json::parse(R"({"sessionId":"tavik-1700000009"})").value(), "main", page});
  // The answer may come from another thread, so this polls for up to 6000 × 10 ms, one minute. On
  // a timeout the assertion below fails on an empty list instead of the test hanging.
  for (int i = 0; i < 6000 && page->answers().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(page->answers(), std::vector<std::string>{R"({"ok":null})"});
  EXPECT_FALSE(std::filesystem::exists(folder));

  // Read without a further wait: the tombstone has to be on disk by the time the command answers.
  // Its path comes from the manifest's origin, "tavik-9", not from the folder's id.
  auto stored = syncsafe::syncsafe_read(sync::tombstone_path(sync::inbox_root(profile.path()), "tavik-9", "phone-9"));
  ASSERT_TRUE(stored);
  const auto identity = sync::load_sync_identity(profile.path(), *vault);
  ASSERT_TRUE(identity);
  const auto record = sync::read_tombstone_record(*stored);
  ASSERT_TRUE(record);
  EXPECT_TRUE(sync::verify_tombstone(*record, base::base64_encode(sync::signing_key(*identity)->public_key)));
  library::set_session_deletion_hook({});
  sync::invalidate_identity_cache();
}

}  // namespace
}  // namespace tavik::shell

namespace tavik::shell {
namespace {

TEST(SyncImportWiring, AnUploadedPhoneSessionIsImportedAndListedWithItsTranscript) {
  ::tavik::testing::TempDir profile;
  vault::ScopedSealKdfParamsForTests cheap(vault::KdfParams{8192, 1, 1});
  auto vault = std::make_shared<vault::VaultState>();
  ASSERT_TRUE(vault::create_vault(profile.path(), testing::STRONG_PASSPHRASE, *vault));
  sync::invalidate_identity_cache();
  auto state = foundation::new_app_state(profile.path());
  // The content key an unlocked vault holds: the inbox seals with it.
  sealfile::reset_key_store_for_tests();
  const sealfile::ContentKeyPair content = sealfile::generate_content_key_pair();
  // Both halves are needed: the public key seals the files as they are stored, and the private key
  // opens them again for the import.
  sealfile::add_content_key(content.private_key);
  sealfile::set_content_public_key(content.public_key);
  // The emit lambda holds the mutex and the events by reference and may run on the worker's
  // thread, so both are declared before the worker and outlive it.
  std::mutex mutex;
  std::vector<std::string> events;
  const SyncImportWiring wiring{
      .state = state,
      .vault = vault,
      .finalize = nullptr,
      .emit = [&](std::string_view event, std::string payload) -> std::expected<void, std::string> {
        std::lock_guard lock(mutex);
        events.push_back(std::string(event) + " " + payload);
        return {};
      },
      .builtin = nullptr,
      .notify_phone = nullptr};
  auto worker = make_sync_import_worker(wiring);
  ASSERT_TRUE(worker);
  sync::SyncRouteHooks routes;
  // The hooks work on this worker, so it must stay alive until the last call through routes.
  wire_import_hooks(routes, *worker, wiring);
  ASSERT_TRUE(routes.start_import);
  ASSERT_TRUE(routes.staged_progress);

  // What the upload route stores, one file at a time, then asks of the hooks.
  fixtures::PhoneSessionPlan plan;
  plan.session = "tavik-1700000000";
  plan.title = "Phone standup";
  plan.chunks = {fixtures::wav_chunk("chunks/0001/mic.wav", 1), fixtures::wav_chunk("chunks/0002/mic.wav", 2)};
  // Covers the first chunk only: chunk_index 0 stands for the folder chunks/0001. That is enough
  // for the row to report a transcript.
  plan.transcript =
      R"({"schema_version":1,"session_id":"tavik-1700000000","provider":"phone","model":"m",)"
      R"("transcribed_at_unix_seconds":1700000100,"chunks":[{"chunk_index":0,"tracks":[{"track":"mic",)"
      R"("source_wav_relative":"chunks/0001/mic.wav","segments":[{"start_ms":0,"end_ms":90,"text":"hello",)"
      R"("confidence":null,"speaker_id":null,"words":[]}]}]}]})";
  const std::filesystem::path inbox = sync::inbox_root(profile.path());
  for (const auto& [name, bytes] : fixtures::phone_session_files(plan)) {
    // Holds back the second chunk, so that the session is staged but incomplete.
    if (name.starts_with("chunks/0002")) continue;
    ASSERT_TRUE(sync::store_inbox_session_file(inbox, "phone-1", plan.session, name,
                                               sync::content_digest(crypto::as_bytes(bytes)), crypto::as_bytes(bytes)));
  }
  // The pair is chunks staged and chunks expected. The total is already 2 while one is missing, so
  // it does not come from counting what has arrived.
  EXPECT_EQ(routes.staged_progress("phone-1", plan.session), (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
  routes.start_import("phone-1");  // incomplete: no pass
  const std::string& last = plan.chunks[1].bytes;
  ASSERT_TRUE(sync::store_inbox_session_file(inbox, "phone-1", plan.session, "chunks/0002/mic.wav",
                                             sync::content_digest(crypto::as_bytes(last)), crypto::as_bytes(last)));
  EXPECT_EQ(routes.staged_progress("phone-1", plan.session), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
  routes.start_import("phone-1");
  // start_import only hands the work over; the rows are complete once the worker is idle.
  worker->wait_idle();

  auto rows = library::list_session_rows(*state);
  ASSERT_TRUE(rows);
  // Exactly one row also shows that the early start_import on the incomplete session left no
  // second entry.
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ(rows->front().session_id, plan.session);
  EXPECT_EQ(rows->front().title, "Phone standup");
  EXPECT_TRUE(rows->front().has_transcript);
  EXPECT_EQ(rows->front().recording_kind, "phone_room");
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(events.empty());
    // Earlier events may report other stages; the last one must report the end of the import.
    EXPECT_NE(events.back().find(R"("stage":"done")"), std::string::npos) << events.back();
  }
  // The worker goes first, so that nothing can still be importing when the cache and the keys are
  // cleared.
  worker.reset();
  sync::invalidate_identity_cache();
  sealfile::reset_key_store_for_tests();
}

}  // namespace
}  // namespace tavik::shell
