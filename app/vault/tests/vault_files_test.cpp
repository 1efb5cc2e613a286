/*
 * Checks the vault's files on disk and how they stay in step with the state in memory: creating,
 * saving, resetting, the kind and owner markers, and replacing several files through staged
 * copies. Saving seals the held keys with the held passphrase, so both slots must be filled first.
 * The results are mostly checked by opening the file again with open_vault_file, which does not
 * use the state. Two tests run threads against each other to pin down the locking: a save may not
 * keep the keys locked while it waits for the passphrase, and overlapping saves must end with the
 * newest content on disk.
 */
#include "tavik/vault/vault_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "tavik/crypto/random.h"
#include "tavik/foundation/media_cache.h"
#include "tavik/platform/host_name.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/vault/unlock.h"
#include "vault_fixture.h"

namespace tavik::vault {
namespace {

using test::read_text;
using test::STRONG;
using test::write_text;

class VaultFiles : public test::VaultFixture {};

TEST_F(VaultFiles, CreateWritesAnEmptyVaultAndHoldsIt) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  EXPECT_EQ(vault_status(profile(), state()).vault_exists, true);
  EXPECT_TRUE(vault_status(profile(), state()).unlocked);
  const auto plaintext = open_vault_file(vault_path(profile()), STRONG);
  ASSERT_TRUE(plaintext.has_value());
  // The exact text pins the member order and the explicit null for mcp_token. The payload's
  // schema_version 4 is counted apart from the envelope's, which is 1.
  EXPECT_EQ(std::string(plaintext->begin(), plaintext->end()),
            R"({"schema_version":4,"providers":{},"integrations":[],"voiceprints":[],"calendar_subscriptions":[],)"
            R"("mcp_token":null})");
  // The envelope is the pretty form.
  EXPECT_TRUE(read_text(vault_path(profile())).starts_with("{\n  \"schema_version\": 1,"));
}

TEST_F(VaultFiles, CreateRefusesAnExistingVaultAndKeepsIt) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  const std::string before = read_text(vault_path(profile()));
  // Uses a strong passphrase, so the refusal can come from the existing file alone and not from
  // the strength check.
  const auto again = create_vault(profile(), test::STRONG_2, state());
  ASSERT_FALSE(again);
  EXPECT_EQ(display_app_error(again.error()), "config: vault already exists");
  EXPECT_EQ(read_text(vault_path(profile())), before);
}

TEST_F(VaultFiles, AFolderNamedLikeTheVaultIsNoVault) {
  std::filesystem::create_directory(vault_path(profile()));
  EXPECT_FALSE(vault_status(profile(), state()).vault_exists);
  const auto created = create_vault(profile(), STRONG, state());
  ASSERT_FALSE(created);
  // Creation still fails because a folder is in the way, but with another error: claiming that a
  // vault exists would contradict the status above.
  EXPECT_NE(display_app_error(created.error()), "config: vault already exists");
}

TEST_F(VaultFiles, WeakPassphraseWritesNothing) {
  const auto created = create_vault(profile(), "short", state());
  ASSERT_FALSE(created);
  EXPECT_TRUE(display_app_error(created.error()).starts_with("config: vault: passphrase too weak"))
      << display_app_error(created.error());
  // The strength check has to run before the file is written and before the state is filled, or a
  // refused passphrase would leave one of them behind.
  EXPECT_FALSE(std::filesystem::exists(vault_path(profile())));
  EXPECT_FALSE(vault_is_unlocked(state()));
}

TEST_F(VaultFiles, SaveNeedsContentAndPassphrase) {
  auto locked = save_vault_keys(profile(), state());
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), AppError::vault_locked());
  // Fills the keys slot and leaves the passphrase slot empty, a state that create and unlock do
  // not leave behind. Saving then reports the same error as for a fully locked vault.
  state().set_keys(DecryptedKeys{});
  auto no_passphrase = save_vault_keys(profile(), state());
  ASSERT_FALSE(no_passphrase);
  EXPECT_EQ(no_passphrase.error(), AppError::vault_locked());
  // The change stays in memory.
  EXPECT_TRUE(vault_is_unlocked(state()));
}

// Guards against a deadlock: if a save held the keys while waiting for the passphrase, everyone
// who reads the keys would hang with it.
TEST_F(VaultFiles, ASaveWaitingForThePassphraseLeavesTheKeysFree) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  // Written by the saver thread and read after join, so it needs no lock. It stays empty if the
  // save never ran.
  std::optional<AppResult<void>> saved;
  // Declared outside the block so that get() runs after the passphrase is released. If the save
  // did block the reader, the reader can still finish then.
  std::future<void> reader_done;
  {
    // Someone holds the passphrase (a seal of its own, a lock): the save
    // has to wait for it, but not with the keys lock in its hand.
    auto passphrase = state().lock_passphrase();
    std::thread saver([&] { saved = save_vault_keys(profile(), state()); });
    reader_done = std::async(std::launch::async, [&] {
      // Nothing signals when the saver has reached its wait, so the reader takes the lock many
      // times to overlap with that moment.
      for (int i = 0; i < 200000; ++i) {
        auto keys = state().lock_keys();
        ASSERT_TRUE(keys.slot.has_value());
      }
    });
    // A bounded wait turns a deadlock into a failed check instead of a test that hangs.
    const bool reader_finished = reader_done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(reader_finished) << "a reader of the keys waited on a save that waited on the passphrase";
    // Must come before join: the saver is waiting for this very lock, and the guard would
    // otherwise be held to the end of the block.
    passphrase.lock.unlock();
    saver.join();
  }
  reader_done.get();
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(*saved) << display_app_error(saved->error());
  EXPECT_TRUE(open_vault_file(vault_path(profile()), STRONG).has_value());
}

// Two threads change the token and save, four times each. The order of the writes is open, but the
// last file written must match the last value in memory.
TEST_F(VaultFiles, OverlappingSavesLeaveTheNewestContentInTheFile) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  const auto change_and_save = [&](std::string_view prefix) {
    for (int i = 0; i < 4; ++i) {
      {
        // The block releases the keys before the save, which has to read them itself. The other
        // thread may change the token in between, so a save can write the other's value.
        auto keys = state().lock_keys();
        // Gives values such as "a-0" or "b-3", all different, so equal tokens at the end mean the
        // same change.
        keys.slot->mcp_token = SecretText(fmt::format("{}-{}", prefix, i));
      }
      ASSERT_TRUE(save_vault_keys(profile(), state()));
    }
  };
  std::thread first(change_and_save, "a");
  std::thread second(change_and_save, "b");
  first.join();
  second.join();
  const auto plaintext = open_vault_file(vault_path(profile()), STRONG);
  ASSERT_TRUE(plaintext.has_value());
  const auto stored =
      parse_decrypted_keys(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  ASSERT_TRUE(stored.has_value());
  auto keys = state().lock_keys();
  // The final token is a-3 or b-3, depending on the scheduling, so the file is compared with
  // memory and not with a fixed text. A save that wrote an older snapshot last would leave, say,
  // a-3 on disk and b-3 in memory.
  EXPECT_EQ(stored->mcp_token, keys.slot->mcp_token);
}

TEST_F(VaultFiles, SaveDrawsAFreshSealingEachTime) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  const std::string first = read_text(vault_path(profile()));
  ASSERT_TRUE(save_vault_keys(profile(), state()));
  // The content has not changed, yet the file has: each save seals with new random values, so
  // equal files cannot be used as a sign of equal content.
  EXPECT_NE(read_text(vault_path(profile())), first);
  EXPECT_TRUE(open_vault_file(vault_path(profile()), STRONG).has_value());
}

TEST_F(VaultFiles, ResetRemovesTheVaultFilesButNotTheContentKeys) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  // Writes the owner file along with the kind, which gives the reset both markers to remove.
  ASSERT_TRUE(write_vault_kind(profile(), "machine"));
  write_text(profile() / sync_identity_file_name(), "{}");
  write_text(profile() / "content.pub", "x\n");
  int hooks = 0;
  // Counts the runs: a reset has to tell the lock hooks exactly once.
  state().add_lock_hook([&] { ++hooks; });
  ASSERT_TRUE(reset_vault(profile(), state()));
  EXPECT_FALSE(std::filesystem::exists(vault_path(profile())));
  EXPECT_FALSE(std::filesystem::exists(profile() / "keys.vault.kind"));
  EXPECT_FALSE(std::filesystem::exists(profile() / "keys.vault.owner"));
  EXPECT_FALSE(std::filesystem::exists(profile() / sync_identity_file_name()));
  // The content key file outlives the reset; clearing the whole folder would destroy it.
  EXPECT_TRUE(std::filesystem::exists(profile() / "content.pub"));
  EXPECT_FALSE(vault_is_unlocked(state()));
  EXPECT_FALSE(state().lock_passphrase().slot.has_value());
  EXPECT_EQ(hooks, 1);
}

TEST_F(VaultFiles, ResetOfAnEmptyProfileSucceeds) {
  // Files that are not there are no error, so a reset can be repeated.
  EXPECT_TRUE(reset_vault(profile(), state()));
  EXPECT_FALSE(vault_status(profile(), state()).unlocked);
}

TEST_F(VaultFiles, ResetStateDropsTheHeldContentKeysAndTheDecryptedMedia) {
  state().set_keys(DecryptedKeys{});
  // The content keys sit in a key store outside VaultState, as does the media cache, so emptying
  // the state's slots would not be enough.
  ASSERT_TRUE(sealfile::add_content_key(crypto::random_secret<32>()));
  foundation::hold_media({.session_id = "tavik-1", .bytes = {1, 2, 3}});
  // Shows that the media was really held, otherwise the check after the reset would prove nothing.
  ASSERT_TRUE(foundation::media_cache_holds("tavik-1"));
  reset_vault_state(state());
  EXPECT_FALSE(sealfile::has_content_key());
  EXPECT_FALSE(foundation::media_cache_holds("tavik-1"));
}

struct KindCase {
  const char* name;
  // No value means that the marker file is not created; an empty string creates it without
  // content. Both must read as a passphrase vault.
  std::optional<std::string> file;
  // The first line left after trimming, or "passphrase" when there is none. An unknown word is
  // passed on unchanged.
  std::string kind;
  // The trimmed lines without the blank ones: "machine\r\n\n  desk-1 \n" gives "machine" and
  // "desk-1".
  std::vector<std::string> lines;
};

class VaultKindLines : public test::VaultFixture, public ::testing::WithParamInterface<KindCase> {};

TEST_P(VaultKindLines, ReadTheMarker) {
  if (GetParam().file) write_text(profile() / "keys.vault.kind", *GetParam().file);
  EXPECT_EQ(read_vault_kind_lines(profile()), GetParam().lines);
  EXPECT_EQ(vault_kind(profile()), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VaultKindLines,
    ::testing::Values(KindCase{"missing", std::nullopt, "passphrase", {}}, KindCase{"empty", "", "passphrase", {}},
                      KindCase{"blank_lines", "  \n\t\n", "passphrase", {}},
                      KindCase{"machine_between_blanks", "  machine  \n", "machine", {"machine"}},
                      KindCase{"crlf_and_owner", "machine\r\n\n  desk-1 \n", "machine", {"machine", "desk-1"}},
                      KindCase{"last_line_without_feed", "passphrase\nx", "passphrase", {"passphrase", "x"}},
                      KindCase{"unknown_kind_kept", "hardware\n", "hardware", {"hardware"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VaultFiles, TrustNamesTheOwnerOfAMachineVault) {
  platform::ScopedHostNameForTests host("this-box");
  write_text(profile() / "keys.vault.kind", "machine\nold-box\n");
  // An owner file with nothing but a line feed names nobody, so the second line of the kind file,
  // old-box, is used.
  write_text(profile() / "keys.vault.owner", "\n");
  VaultTrust trust = vault_trust(profile());
  EXPECT_EQ(trust.kind, "machine");
  EXPECT_EQ(trust.trusted_on, "old-box");
  EXPECT_EQ(trust.this_machine, "this-box");

  // A filled owner file wins over the kind file's second line, and the spaces around the name are
  // trimmed.
  write_text(profile() / "keys.vault.owner", " owner-box \n");
  EXPECT_EQ(vault_trust(profile()).trusted_on, "owner-box");

  // The owner file still says owner-box, but a passphrase vault is not tied to a machine, so no
  // owner is reported.
  write_text(profile() / "keys.vault.kind", "passphrase\n");
  EXPECT_EQ(vault_trust(profile()).trusted_on, std::nullopt);
}

TEST_F(VaultFiles, TrustWithoutHostName) {
  platform::ScopedHostNameForTests host(std::nullopt);
  EXPECT_EQ(vault_trust(profile()).this_machine, "unknown-machine");
}

TEST_F(VaultFiles, WritingTheKindKeepsTheOwnerFileInStep) {
  platform::ScopedHostNameForTests host("desk-7");
  ASSERT_TRUE(write_vault_kind(profile(), "machine"));
  EXPECT_EQ(read_text(profile() / "keys.vault.kind"), "machine\n");
  EXPECT_EQ(read_text(profile() / "keys.vault.owner"), "desk-7\n");
  // Going back to a passphrase must delete the owner file, or the name would apply again when the
  // kind next becomes machine.
  ASSERT_TRUE(write_vault_kind(profile(), "passphrase"));
  EXPECT_EQ(read_text(profile() / "keys.vault.kind"), "passphrase\n");
  EXPECT_FALSE(std::filesystem::exists(profile() / "keys.vault.owner"));
}

// A missing file, broken JSON and a wrong passphrase all give an empty result, so a caller cannot
// tell them apart here and needs unlock_vault for a message.
TEST_F(VaultFiles, OpenVaultFileGivesNothingForAnyFault) {
  const Path path = profile() / "x.vault.json";
  EXPECT_FALSE(open_vault_file(path, STRONG));
  write_text(path, "{not json");
  EXPECT_FALSE(open_vault_file(path, STRONG));
  // The sealed bytes need not be a vault payload: "abc" comes back as it went in, because opening
  // does not parse the content.
  const auto sealed = seal_vault_file(crypto::as_bytes("abc"), STRONG);
  ASSERT_TRUE(sealed);
  write_text(path, *sealed);
  EXPECT_FALSE(open_vault_file(path, test::STRONG_2));
  const auto opened = open_vault_file(path, STRONG);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "abc");
}

TEST_F(VaultFiles, StagedFilesAreCommittedInOrder) {
  const StagedFiles files{{profile() / "a.json", "new a"}, {profile() / "b.json", "new b"}};
  write_text(profile() / "a.json", "old a");
  ASSERT_TRUE(stage_vault_files(files));
  EXPECT_EQ(read_text(profile() / "a.json.next"), "new a");
  EXPECT_EQ(read_text(profile() / "a.json"), "old a");
  // Takes away the second staged file so that the commit fails halfway.
  std::filesystem::remove(profile() / "b.json.next");
  const auto committed = commit_vault_files(files);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().kind(), foundation::AppErrorKind::Io);
  // The first file was already replaced and is not rolled back. Files are committed in list order,
  // so the order decides what is on disk after a failure.
  EXPECT_EQ(read_text(profile() / "a.json"), "new a");
  EXPECT_FALSE(std::filesystem::exists(profile() / "b.json"));
}

TEST_F(VaultFiles, PassphraseCopyNeedsAnOpenVault) {
  EXPECT_EQ(vault_passphrase_clone(state()).error(), AppError::vault_locked());
  state().set_keys(DecryptedKeys{});
  // With keys but no passphrase the message differs from the locked error, unlike in
  // save_vault_keys, which reports both as locked.
  EXPECT_EQ(display_app_error(vault_passphrase_clone(state()).error()), "config: vault passphrase not available");
  state().set_passphrase(STRONG);
  EXPECT_EQ(vault_passphrase_clone(state())->reveal(), STRONG);
}

TEST_F(VaultFiles, ConfigErrorWrapsTheEnvelopeText) {
  EXPECT_EQ(display_app_error(vault_config_error(AuthFailed{})),
            "config: vault: authentication failed \u2014 wrong passphrase or "
            "corrupted vault");
}

TEST_F(VaultFiles, NextPathAppendsToTheFileName) {
  // The suffix is added after the whole name. Replacing the extension would turn .json into .next
  // and lose part of the name.
  EXPECT_EQ(vault_next_path(profile() / "content.abc.vault.json"), profile() / "content.abc.vault.json.next");
}

}  // namespace
}  // namespace tavik::vault
