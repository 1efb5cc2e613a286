/*
 * Checks how a profile's content keys are created, opened, replaced, archived and re-sealed, with
 * real files in the fixture's profile folder. Most tests open the vault first, because
 * content_key_init needs the vault's passphrase, then lay out key slots, run init and look at both
 * the files and the keys held by sealfile. make_slot puts a key on disk without holding it, and
 * the passphrase it is given decides whether the open vault can read that slot. The held keys are
 * read without naming a profile or state, so they are shared by the whole process.
 */
#include "tavik/vault/content_key.h"

#include <gtest/gtest.h>

#include <thread>

#include "tavik/base/base64.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/recovery_file.h"
#include "tavik/vault/unlock.h"
#include "vault_fixture.h"

namespace tavik::vault {
namespace {

using sealfile::ContentKeySlot;
using test::read_text;
using test::STRONG;
using test::STRONG_2;
using test::STRONG_3;
using test::write_text;

class ContentKey : public test::VaultFixture {
 protected:
  // Creates the vault on the first call and unlocks it on later ones, so a test can call it again
  // after restart(). A failed ASSERT leaves only this helper, and the test itself goes on.
  void open_vault(std::string_view passphrase = STRONG) {
    if (!std::filesystem::exists(vault_path(profile()))) {
      ASSERT_TRUE(create_vault(profile(), passphrase, state()));
    } else {
      ASSERT_TRUE(unlock_vault(profile(), state(), passphrase));
    }
  }
  // The error text is evaluated only when the check fails, so error() is not read on a success. A
  // failure is reported and a default result returned, which lets the test's own checks still run.
  ContentKeyInit init(bool at_unlock) {
    auto result = content_key_init(profile(), state(), at_unlock);
    EXPECT_TRUE(result.has_value()) << display_app_error(result.error());
    return result ? std::move(*result) : ContentKeyInit{};
  }
  ContentKeySlot only_slot() {
    const auto slots = sealfile::load_content_key_folder(profile());
    EXPECT_EQ(slots.size(), 1u);
    // An empty folder has already failed the count above; the default slot keeps slots[0] from
    // reading past the end.
    return slots.empty() ? ContentKeySlot{} : slots[0];
  }
  // A slot sealed under `passphrase` without touching the held keys.
  ContentKeySlot make_slot(std::string_view passphrase) {
    const auto pair = sealfile::generate_content_key_pair();
    const ContentKeySlot slot = sealfile::content_key_slot_for_public(profile(), pair.public_key);
    write_text(sealfile::content_key_path(slot, "vault.json"), *seal_vault_file(pair.private_key.bytes(), passphrase));
    write_text(sealfile::content_key_path(slot, "pub"), base::base64_encode(pair.public_key) + "\n");
    return slot;
  }
};

TEST_F(ContentKey, FirstUnlockCreatesAKeyWithWordsAndFiles) {
  open_vault();
  const ContentKeyInit result = init(true);
  EXPECT_EQ(result.state, ContentKeyState::Created);
  ASSERT_EQ(result.words.size(), 5u);
  EXPECT_TRUE(result.changed);
  EXPECT_TRUE(sealfile::has_content_key());

  const ContentKeySlot slot = only_slot();
  ASSERT_TRUE(slot.public_key.has_value());
  EXPECT_EQ(slot.slot_id, sealfile::key_fingerprint_hex(*slot.public_key));
  // A 32-byte public key takes 44 base64 characters, and the closing newline makes 45.
  EXPECT_EQ(read_text(sealfile::content_key_path(slot, "pub")).size(), 45u);
  // Both markers hold the bare slot id with no newline, since the whole file text is compared.
  EXPECT_EQ(read_text(active_marker_path(profile())), *slot.slot_id);
  EXPECT_EQ(read_text(words_pending_marker_path(profile())), *slot.slot_id);
  EXPECT_EQ(sealfile::current_content_public_key(), slot.public_key);

  // The sealed words and the recovery file both give back the key.
  std::string phrase;
  // Joins the words with single spaces and none in front. The sealed words file must hold exactly
  // this string, and the recovery file is opened with it.
  for (const auto& word : result.words) phrase += (phrase.empty() ? "" : " ") + std::string(word.reveal());
  const auto words = open_vault_file(sealfile::content_key_path(slot, "words.vault.json"), STRONG);
  ASSERT_TRUE(words);
  EXPECT_EQ(std::string(words->begin(), words->end()), phrase);
  const auto recovered =
      sealfile::read_recovery_file(phrase, read_text(sealfile::content_key_path(slot, "recovery.json")));
  ASSERT_TRUE(recovered);
  // The recovered bytes are the private key, so the public key is derived from them before
  // comparing.
  EXPECT_EQ(crypto::x25519_public_key(*recovered), *slot.public_key);
  expect_log_free_of({STRONG, phrase});
}

// An unlocked vault alone is not enough to make a key: with at_unlock false, the state is reported
// and the folder stays empty.
TEST_F(ContentKey, WithoutUnlockNothingIsCreated) {
  open_vault();
  const ContentKeyInit result = init(false);
  EXPECT_EQ(result.state, ContentKeyState::NoneYet);
  EXPECT_FALSE(result.changed);
  EXPECT_TRUE(sealfile::load_content_key_folder(profile()).empty());
}

// The vault is not opened here, so even a run at unlock has no passphrase to work with and is
// refused.
TEST_F(ContentKey, LockedVaultRefuses) {
  EXPECT_EQ(content_key_init(profile(), state(), true).error(), AppError::vault_locked());
}

TEST_F(ContentKey, ReopensAfterARestartAndASecondRunChangesNothing) {
  open_vault();
  init(true);
  const auto key = sealfile::content_public_keys();
  restart();
  open_vault();
  const ContentKeyInit reopened = init(true);
  EXPECT_EQ(reopened.state, ContentKeyState::Open);
  // The restart dropped the held keys, so taking the key in again counts as a change. The run
  // after it finds the key already held and reports none.
  EXPECT_TRUE(reopened.changed);
  EXPECT_EQ(sealfile::content_public_keys(), key);
  const ContentKeyInit again = init(false);
  EXPECT_EQ(again.state, ContentKeyState::Open);
  EXPECT_FALSE(again.changed);
}

// Stands for a passphrase change that stopped after the vault was rewritten but before the key
// file was moved into place. The vault has STRONG_2, the main file still needs STRONG, and only
// the staged copy opens.
TEST_F(ContentKey, StagedKeyReplacesTheMainFileWhenOnlyItOpens) {
  open_vault(STRONG_2);
  const ContentKeySlot slot = make_slot(STRONG);  // main file under the old passphrase
  const Path main = sealfile::content_key_path(slot, "vault.json");
  // The new sealing staged beside it.
  const auto plaintext = open_vault_file(main, STRONG);
  write_text(vault_next_path(main), *seal_vault_file(*plaintext, STRONG_2));
  const std::string staged = read_text(vault_next_path(main));
  EXPECT_EQ(init(true).state, ContentKeyState::Open);
  // Comparing with the staged text shows that those very bytes were moved into place, not just
  // that some file there opens.
  EXPECT_EQ(read_text(main), staged);
  EXPECT_FALSE(std::filesystem::exists(vault_next_path(main)));
}

// The opposite stop: the staged files are sealed under STRONG_2, but the vault still has STRONG.
// The main key opens, and the staged files are left alone, neither moved nor deleted.
TEST_F(ContentKey, StagedFilesThatDoNotOpenStay) {
  open_vault();
  const ContentKeySlot slot = make_slot(STRONG);
  const Path main = sealfile::content_key_path(slot, "vault.json");
  const Path words = sealfile::content_key_path(slot, "words.vault.json");
  write_text(vault_next_path(main), *seal_vault_file(*open_vault_file(main, STRONG), STRONG_2));
  write_text(vault_next_path(words), *seal_vault_file(crypto::as_bytes("a b c d e"), STRONG_2));
  EXPECT_EQ(init(true).state, ContentKeyState::Open);
  EXPECT_TRUE(std::filesystem::exists(vault_next_path(main)));
  EXPECT_TRUE(std::filesystem::exists(vault_next_path(words)));
}

// A slot that opens is in use again, so its archived marker goes. The slot sealed under another
// passphrase keeps its marker, which shows that the clean-up works slot by slot.
TEST_F(ContentKey, OpeningSlotLosesItsArchivedMarkerAndGetsItsPub) {
  open_vault();
  const ContentKeySlot opens = make_slot(STRONG);
  const ContentKeySlot closed = make_slot(STRONG_2);
  write_text(sealfile::content_key_path(opens, "archived"), "");
  write_text(sealfile::content_key_path(closed, "archived"), "");
  // Removed so that the pub file found at the end must have been written by init.
  std::filesystem::remove(sealfile::content_key_path(opens, "pub"));
  EXPECT_EQ(init(true).state, ContentKeyState::Open);
  EXPECT_FALSE(std::filesystem::exists(sealfile::content_key_path(opens, "archived")));
  EXPECT_TRUE(std::filesystem::exists(sealfile::content_key_path(closed, "archived")));
  EXPECT_EQ(read_text(sealfile::content_key_path(opens, "pub")).size(), 45u);
}

TEST_F(ContentKey, AKeyOfAnotherSlotIsNotTaken) {
  open_vault();
  const ContentKeySlot a = make_slot(STRONG);
  const ContentKeySlot b = make_slot(STRONG);
  // b's file replaced by a's sealed key: it opens but belongs to a.
  std::filesystem::copy_file(sealfile::content_key_path(a, "vault.json"), sealfile::content_key_path(b, "vault.json"),
                             std::filesystem::copy_options::overwrite_existing);
  // With this file gone, the only one that opens is the misplaced copy in b. Its private key gives
  // a's public key, which does not match slot b, so nothing is held. Slot a now has a pub file but
  // no sealed key.
  std::filesystem::remove(sealfile::content_key_path(a, "vault.json"));
  const ContentKeyInit result = init(true);
  EXPECT_EQ(result.state, ContentKeyState::NoneYet);
  EXPECT_FALSE(sealfile::has_content_key());
}

// DoesNotOpen needs a sealed file in both slots here. Once b has only its pub file, the answer
// becomes NoneYet, although a still does not open.
TEST_F(ContentKey, NoneYetAndDoesNotOpen) {
  open_vault();
  const ContentKeySlot a = make_slot(STRONG_2);
  const ContentKeySlot b = make_slot(STRONG_2);
  EXPECT_EQ(init(true).state, ContentKeyState::DoesNotOpen);
  EXPECT_EQ(encryption_status(profile(), state()).content_key, "unopenable");
  std::filesystem::remove(sealfile::content_key_path(b, "vault.json"));
  EXPECT_EQ(init(true).state, ContentKeyState::NoneYet);
  EXPECT_EQ(encryption_status(profile(), state()).content_key, "missing");
  // With the vault state cleared the answer stays "missing", so the status can be asked for while
  // the vault is locked.
  reset_vault_state(state());
  EXPECT_EQ(encryption_status(profile(), state()).content_key, "missing");
}

TEST_F(ContentKey, UnlockDropsAHeldKeyWhoseFileNoLongerOpens) {
  open_vault();
  init(true);
  const ContentKeySlot slot = only_slot();
  // The new file opens with the right passphrase, but its nine bytes are no key. A run at unlock
  // reads the file again even though the key is already held, and then lets go of the held one.
  write_text(sealfile::content_key_path(slot, "vault.json"), *seal_vault_file(crypto::as_bytes("not a key"), STRONG));
  EXPECT_EQ(init(true).state, ContentKeyState::DoesNotOpen);
  EXPECT_FALSE(sealfile::has_content_key());
}

TEST_F(ContentKey, StartNewArchivesEveryTriedSlot) {
  open_vault();
  const ContentKeySlot old_a = make_slot(STRONG_2);
  const ContentKeySlot old_b = make_slot(STRONG_2);
  // Text in an existing marker, to show below that archiving does not write over it.
  write_text(sealfile::content_key_path(old_b, "archived"), "kept");
  // Not yet tried: refused, nothing written.
  const auto early = content_key_start_new(profile(), state());
  ASSERT_FALSE(early);
  EXPECT_EQ(display_app_error(early.error()),
            "config: a content key of this profile has not synced in or not "
            "been tried yet");
  EXPECT_FALSE(std::filesystem::exists(sealfile::content_key_path(old_a, "archived")));

  // This run tries both slots and fails on them, which is what allows the start of a new key
  // below.
  EXPECT_EQ(init(true).state, ContentKeyState::DoesNotOpen);
  const auto words = content_key_start_new(profile(), state());
  ASSERT_TRUE(words) << display_app_error(words.error());
  EXPECT_EQ(words->size(), 5u);
  EXPECT_TRUE(std::filesystem::exists(sealfile::content_key_path(old_a, "archived")));
  EXPECT_EQ(read_text(sealfile::content_key_path(old_b, "archived")), "kept");
  EXPECT_TRUE(sealfile::has_content_key());
  EXPECT_EQ(encryption_status(profile(), state()).content_key, "ok");

  // A new key is refused while one is open, so a repeated call does not add another.
  const auto again = content_key_start_new(profile(), state());
  EXPECT_EQ(display_app_error(again.error()), "config: a content key is already open");
}

// A failed try counts only for the file as it was then. After the rewrite the slot is untried
// again, and starting a new key is refused until init has looked at it.
TEST_F(ContentKey, StartNewRefusesAChangedFile) {
  open_vault();
  const ContentKeySlot slot = make_slot(STRONG_2);
  init(true);
  write_text(sealfile::content_key_path(slot, "vault.json"),
             *seal_vault_file(crypto::as_bytes("longer content"), STRONG_2));
  EXPECT_TRUE(untried_content_key_exists(profile()));
  EXPECT_FALSE(content_key_start_new(profile(), state()));
}

TEST_F(ContentKey, SelectActiveMarksPendingOnlyWhenTheRecordedKeyChanges) {
  const auto a = sealfile::generate_content_key_pair();
  const auto b = sealfile::generate_content_key_pair();
  // Adds the key straight to the held ones, so this test needs neither a vault nor slot files.
  sealfile::add_content_key(a.private_key);
  ASSERT_TRUE(select_active_content_key(profile(), true));
  // The first recording of an active key does not mark its words as pending; only a change from
  // one recorded key to another does.
  EXPECT_FALSE(std::filesystem::exists(words_pending_marker_path(profile())));
  const auto stamp = std::filesystem::last_write_time(active_marker_path(profile()));
  ASSERT_TRUE(select_active_content_key(profile(), true));
  // An unchanged write time shows that selecting the same key again does not rewrite the marker.
  EXPECT_EQ(std::filesystem::last_write_time(active_marker_path(profile())), stamp);

  sealfile::add_content_key(b.private_key);
  ASSERT_TRUE(select_active_content_key(profile(), true));
  // The active key is the held one with the smallest fingerprint text. The keys are random, so
  // either may win: if b does, the record changes and b's words become pending; if a does, nothing
  // changes and the marker is not checked.
  const std::string smaller =
      std::min(sealfile::key_fingerprint_hex(a.public_key), sealfile::key_fingerprint_hex(b.public_key));
  EXPECT_EQ(read_text(active_marker_path(profile())), smaller);
  if (smaller != sealfile::key_fingerprint_hex(a.public_key)) {
    EXPECT_EQ(read_text(words_pending_marker_path(profile())), smaller);
  }
}

TEST_F(ContentKey, ResealListsEachOpeningFile) {
  open_vault();
  init(true);
  const ContentKeySlot slot = only_slot();
  // Leaves a single file that opens with STRONG, so the list must have exactly one entry.
  std::filesystem::remove(sealfile::content_key_path(slot, "words.vault.json"));
  // Opens with neither passphrase used below. It must be left out with a warning and must not fail
  // the whole re-sealing.
  const ContentKeySlot foreign = make_slot(STRONG_3);
  const auto list = reseal_content_key_files(profile(), STRONG, STRONG_2);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].first, sealfile::content_key_path(slot, "vault.json"));
  // Each entry is a path with the newly sealed text. Writing that text to a separate file proves
  // that it opens with the new passphrase.
  write_text(profile() / "check.json", (*list)[0].second);
  EXPECT_TRUE(open_vault_file(profile() / "check.json", STRONG_2));
  bool warned = false;
  for (const auto& r : m_log.records()) {
    warned = warned || (r.target == "commands::lifecycle" &&
                        r.message.find("does not open with the current key") != std::string::npos);
  }
  EXPECT_TRUE(warned);

  const auto weak = reseal_content_key_files(profile(), STRONG, "weak");
  ASSERT_FALSE(weak);
  EXPECT_TRUE(display_app_error(weak.error()).starts_with("config: vault: passphrase too weak"));
  expect_log_free_of({STRONG, STRONG_2});
  (void)foreign;
}

TEST_F(ContentKey, EncryptionStatusWordsPendingAndMigration) {
  // The stub reports 3 of 10 sealed, so the migration part of the status can be checked without
  // running one.
  set_content_key_hooks({.drop_session_list_cache = {}, .seal_migration_progress = [](const Path&) {
                           return SealProgress{3, 10};
                         }});
  EncryptionStatus status = encryption_status(profile(), state());
  EXPECT_FALSE(status.words_pending);
  // An empty marker is enough here, as the status goes by its presence.
  write_text(profile() / "content.words.pending", "");
  status = encryption_status(profile(), state());
  EXPECT_TRUE(status.words_pending);
  EXPECT_EQ(*json::write(status),
            R"({"content_key":"missing","words_pending":true,"migration":{"done":3,"total":10}})");
  // The hooks are set without naming a state, so the stub would otherwise stay in place for later
  // tests.
  set_content_key_hooks({});
}

// Asking for the status is not a pure read: it tries the sealed file that arrived later and takes
// its key in. That is why two keys are held afterwards and no untried file is left.
TEST_F(ContentKey, EncryptionStatusOpensAKeyThatArrivedLater) {
  open_vault();
  init(true);
  EXPECT_TRUE(sealfile::has_content_key());
  const ContentKeySlot later = make_slot(STRONG);
  EXPECT_TRUE(untried_content_key_exists(profile()));
  EXPECT_EQ(encryption_status(profile(), state()).content_key, "ok");
  EXPECT_EQ(sealfile::content_public_keys().size(), 2u);
  EXPECT_FALSE(untried_content_key_exists(profile()));
  (void)later;
}

TEST_F(ContentKey, PendingKeys) {
  open_vault();
  const auto unknown = sealfile::generate_content_key_pair().public_key;
  EXPECT_TRUE(content_key_pending(profile(), unknown));  // no slot at all: still to come
  const ContentKeySlot slot = make_slot(STRONG_2);
  // With no key named, the untried slot is enough to make the answer pending.
  EXPECT_TRUE(content_key_pending(profile(), std::nullopt));
  EXPECT_TRUE(content_key_pending(profile(), slot.public_key));
  init(true);  // tried, does not open
  EXPECT_FALSE(content_key_pending(profile(), slot.public_key));
  // An unidentified slot whose file was tried might be any key.
  write_text(profile() / "content.vault.json", read_text(sealfile::content_key_path(slot, "vault.json")));
  init(true);
  // The same key was pending at the start, when there was no slot. Now every slot has been tried,
  // including the one without an id, so there is nothing left to wait for.
  EXPECT_FALSE(content_key_pending(profile(), unknown));
}

TEST_F(ContentKey, OpenContentSecretWantsExactly32Bytes) {
  // The slot has neither id nor public key, so no comparison with a known key can cause the
  // refusals; only the length differs between the cases.
  const ContentKeySlot slot{.folder = profile(), .slot_id = std::nullopt, .public_key = std::nullopt};
  for (const std::size_t size : {31u, 33u}) {
    write_text(profile() / "k.json", *seal_vault_file(std::vector<std::uint8_t>(size, 7), STRONG));
    EXPECT_FALSE(open_content_secret(profile() / "k.json", STRONG, slot)) << size;
  }
  write_text(profile() / "k.json", *seal_vault_file(std::vector<std::uint8_t>(32, 7), STRONG));
  EXPECT_TRUE(open_content_secret(profile() / "k.json", STRONG, slot));
}

TEST_F(ContentKey, ConcurrentInitsHoldOneKey) {
  open_vault();
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { (void)content_key_init(profile(), state(), true); });
  // Destroying a jthread joins it, so all four runs have ended before the folder and the held keys
  // are counted.
  threads.clear();
  EXPECT_EQ(sealfile::load_content_key_folder(profile()).size(), 1u);
  EXPECT_EQ(sealfile::content_public_keys().size(), 1u);
}

}  // namespace
}  // namespace tavik::vault
