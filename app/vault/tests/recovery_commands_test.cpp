/*
 * Shows, restores and acknowledges the five recovery words of a content key, on real files in a
 * temporary profile. The usual path is to make a vault, lose its passphrase, and restore the old
 * key with the words, which seals key and words again under the new passphrase. Two tests lay out
 * a slot without an id by hand, where the restore must not destroy another key. Restoring needs an
 * unlocked vault, and the held keys are process-wide state that the tests read through
 * content_public_keys.
 */
#include "tavik/vault/recovery_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "lifecycle_fixture.h"
#include "tavik/base/base64.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/recovery_file.h"
#include "tavik/vault/vault_mode_change.h"

namespace tavik::vault {
namespace {

using test::error_text;
using test::read_text;
using test::STRONG;
using test::STRONG_2;
using test::write_text;

std::vector<std::string> texts(const RecoveryWords& words) {
  std::vector<std::string> out;
  for (const auto& word : words) out.emplace_back(word.reveal());
  return out;
}

// Joins the words with single spaces and none at the end, the form in which the words file holds
// them.
std::string phrase(const RecoveryWords& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + std::string(word.reveal());
  return out;
}

class Recovery : public test::LifecycleFixture {
 protected:
  // The profile's passphrase is lost: the vault is made again with a new
  // one, and the old content key no longer opens.
  void lose_the_passphrase() {
    // The reset leaves the content key files in place. The new vault therefore meets a slot sealed
    // with the old passphrase, and content_key_init reports that it does not open instead of
    // making a second key.
    ASSERT_TRUE(reset_vault(profile(), state()));
    restart();
    ASSERT_TRUE(create_vault(profile(), STRONG_2, state()));
    const auto init = content_key_init(profile(), state(), true);
    ASSERT_TRUE(init);
    ASSERT_EQ(init->state, ContentKeyState::DoesNotOpen);
    ASSERT_EQ(encryption_status(profile(), state()).content_key, "unopenable");
  }
};

TEST_F(Recovery, ShowGivesTheWordsForTheRightPassphraseOnly) {
  const RecoveryWords words = make_vault(STRONG);
  ASSERT_EQ(words.size(), 5u);
  const auto shown = recovery_words_show(app(), state(), STRONG);
  ASSERT_TRUE(shown) << error_text(shown);
  EXPECT_EQ(texts(*shown), texts(words));
  EXPECT_EQ(error_text(recovery_words_show(app(), state(), STRONG_2)), "config: wrong passphrase");
  expect_log_free_of({STRONG, phrase(words)});
}

// In machine mode the passphrase argument does not matter: an empty text and an arbitrary one both
// show the words.
TEST_F(Recovery, ShowInMachineModeUsesTheMachinePassphrase) {
  ASSERT_TRUE(init_vault_machine_mode(app(), state(), machine()));
  const auto init = content_key_init(profile(), state(), true);
  ASSERT_TRUE(init);
  const auto shown = recovery_words_show(app(), state(), "");
  ASSERT_TRUE(shown) << error_text(shown);
  EXPECT_EQ(texts(*shown), texts(init->words));
  EXPECT_TRUE(recovery_words_show(app(), state(), "anything at all"));
}

TEST_F(Recovery, ShowWithoutTheCurrentKeysWords) {
  EXPECT_EQ(error_text(recovery_words_show(app(), state(), STRONG)), "config: no recovery words on this profile");
  make_vault(STRONG);
  // The key itself is still there and open; without its words file the answer is the same as for a
  // profile that has no vault.
  std::filesystem::remove(sealfile::content_key_path(only_slot(), "words.vault.json"));
  EXPECT_EQ(error_text(recovery_words_show(app(), state(), STRONG)), "config: no recovery words on this profile");
}

TEST_F(Recovery, ADamagedWordsFileIsNotCalledAWrongPassphrase) {
  make_vault(STRONG);
  const auto words_file = sealfile::content_key_path(only_slot(), "words.vault.json");
  // Cut-off JSON, read with the right passphrase. The fault lies in the file, and the message must
  // say so rather than send the user looking for another passphrase.
  write_text(words_file, "{\"schema_version\": 1");
  EXPECT_EQ(error_text(recovery_words_show(app(), state(), STRONG)), "config: recovery words unreadable");
}

TEST_F(Recovery, RestoreWithTheFiveWordsRestoresAccess) {
  const RecoveryWords words = make_vault(STRONG);
  // Noted before the loss, so that the restored key can be shown to be the same key and not a new
  // one.
  const auto original = sealfile::content_public_keys().at(0);
  lose_the_passphrase();
  // Typed in capitals, separated by commas, some words shortened.
  std::string typed;
  for (const auto& word : words) {
    std::string upper(word.reveal());
    // Four letters are enough to tell a word, so "abandon" is typed as "ABAN, ". The separator
    // after the last word must be accepted too.
    if (upper.size() > 4) upper.resize(4);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    typed += upper + ", ";
  }
  const auto restored = recovery_words_restore(profile(), state(), typed);
  ASSERT_TRUE(restored) << error_text(restored);
  ASSERT_EQ(sealfile::content_public_keys().size(), 1u);
  EXPECT_EQ(sealfile::content_public_keys().at(0), original);
  EXPECT_EQ(encryption_status(profile(), state()).content_key, "ok");
  const auto slot = only_slot();
  // Both files must open with the new passphrase. If the words stayed sealed with the lost one,
  // they could not be shown again.
  EXPECT_TRUE(opens(sealfile::content_key_path(slot, "vault.json"), STRONG_2));
  const auto stored_words = open_vault_file(sealfile::content_key_path(slot, "words.vault.json"), STRONG_2);
  ASSERT_TRUE(stored_words);
  EXPECT_EQ(std::string(stored_words->begin(), stored_words->end()), phrase(words));

  // And so does the next process with the new passphrase.
  restart();
  ASSERT_TRUE(unlock_vault(profile(), state(), STRONG_2));
  const auto init = content_key_init(profile(), state(), true);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->state, ContentKeyState::Open);
  expect_log_free_of({STRONG, STRONG_2, phrase(words)});
}

TEST_F(Recovery, RestoreRefusals) {
  const RecoveryWords words = make_vault(STRONG);
  const std::string all = phrase(words);
  // Cuts at the last space, which leaves four of the five words. Too few words and five words that
  // fit no key get the same message.
  const std::string four = all.substr(0, all.rfind(' '));
  EXPECT_EQ(error_text(recovery_words_restore(profile(), state(), four)),
            "config: The recovery key you entered is incorrect.");
  // The right words for a key that is already open are refused with a message of their own, as
  // there is nothing to restore.
  EXPECT_EQ(error_text(recovery_words_restore(profile(), state(), all)),
            "config: the content key these recovery words open is already open");
  EXPECT_EQ(error_text(recovery_words_restore(profile(), state(), "abandon ability able about above")),
            "config: The recovery key you entered is incorrect.");
  // Locking comes last because the refusals above need the unlocked vault. The words are right
  // here, so the lock is the sole reason for the refusal.
  reset_vault_state(state());
  EXPECT_EQ(error_text(recovery_words_restore(profile(), state(), all)), "vault is locked");
}

TEST_F(Recovery, RestoreOfAnArchivedKeyRemovesItsMarker) {
  const RecoveryWords words = make_vault(STRONG);
  lose_the_passphrase();
  const auto slot = only_slot();
  // Written after the loss, so that the restore meets a slot already marked as archived. A
  // restored key is in use again and must not keep the marker.
  write_text(sealfile::content_key_path(slot, "archived"), "");
  ASSERT_TRUE(recovery_words_restore(profile(), state(), phrase(words)));
  EXPECT_FALSE(sealfile::is_content_key_archived(slot));
}

TEST_F(Recovery, RestoreIntoTheLegacySlotKeepsTheOtherKeyItHeld) {
  // A legacy profile: one slot without an id whose recovery file wraps
  // key A while its sealed key file holds key B.
  ASSERT_TRUE(create_vault(profile(), STRONG_2, state()));
  const auto a = sealfile::generate_content_key_pair();
  const auto b = sealfile::generate_content_key_pair();
  const std::string words = "abandon ability able about above";
  // With neither id nor public key, the slot's paths are the plain names in the profile folder.
  const sealfile::ContentKeySlot legacy{.folder = profile(), .slot_id = std::nullopt, .public_key = std::nullopt};
  write_text(sealfile::content_key_path(legacy, "recovery.json"), sealfile::create_recovery_file(words, a.private_key));
  // The restore has to write key A to this path. Key B exists nowhere else on disk, so it must be
  // moved away first or it would be lost.
  write_text(sealfile::content_key_path(legacy, "vault.json"), *seal_vault_file(b.private_key.bytes(), STRONG_2));

  const auto restored = recovery_words_restore(profile(), state(), words);
  ASSERT_TRUE(restored) << error_text(restored);
  // The new place of key B follows from its public key, so the test can work it out without
  // searching. The moved key must still open with the current passphrase and have its public key
  // file beside it.
  const auto kept = sealfile::content_key_slot_for_public(profile(), b.public_key);
  const auto kept_key = open_vault_file(sealfile::content_key_path(kept, "vault.json"), STRONG_2);
  ASSERT_TRUE(kept_key);
  EXPECT_TRUE(std::equal(kept_key->begin(), kept_key->end(), b.private_key.data()));
  EXPECT_TRUE(std::filesystem::is_regular_file(sealfile::content_key_path(kept, "pub")));
  const auto legacy_key = open_vault_file(sealfile::content_key_path(legacy, "vault.json"), STRONG_2);
  ASSERT_TRUE(legacy_key);
  EXPECT_TRUE(std::equal(legacy_key->begin(), legacy_key->end(), a.private_key.data()));
  const auto held = sealfile::content_public_keys();
  // Looks for key A anywhere in the list, because its position and the number of held keys are not
  // part of the rule.
  EXPECT_NE(std::ranges::find(held, a.public_key), held.end());
  const auto logged = m_log.records();
  EXPECT_TRUE(std::ranges::any_of(
      logged, [](const auto& record) { return record.message.ends_with("moved to its own names before a restore"); }));
}

// Unlike the test before, the slot has a public key file, and it names key B. The slot thus
// belongs to B, so nothing is moved; key A gets a slot of its own, with its recovery file, sealed
// key, sealed words and public key.
TEST_F(Recovery, WordsOfAnotherKeyInTheLegacySlotRestoreItUnderItsOwnNames) {
  // The id-less slot names key B by its public key, but its recovery file
  // wraps key A.
  ASSERT_TRUE(create_vault(profile(), STRONG_2, state()));
  const auto a = sealfile::generate_content_key_pair();
  const auto b = sealfile::generate_content_key_pair();
  const std::string words = "abandon ability able about above";
  const sealfile::ContentKeySlot legacy{.folder = profile(), .slot_id = std::nullopt, .public_key = std::nullopt};
  // Kept as text, because the copy in key A's own slot must match it byte for byte.
  const std::string recovery = sealfile::create_recovery_file(words, a.private_key);
  write_text(sealfile::content_key_path(legacy, "recovery.json"), recovery);
  // A public key file holds the key in base64 and a newline, the same form that the restore is
  // expected to write for key A.
  write_text(sealfile::content_key_path(legacy, "pub"),
             base::base64_encode(std::span<const std::uint8_t>(b.public_key)) + "\n");
  const std::string legacy_vault = *seal_vault_file(b.private_key.bytes(), STRONG_2);
  write_text(sealfile::content_key_path(legacy, "vault.json"), legacy_vault);

  const auto restored = recovery_words_restore(profile(), state(), words);
  ASSERT_TRUE(restored) << error_text(restored);
  const auto own = sealfile::content_key_slot_for_public(profile(), a.public_key);
  EXPECT_EQ(read_text(sealfile::content_key_path(own, "recovery.json")), recovery);
  const auto key = open_vault_file(sealfile::content_key_path(own, "vault.json"), STRONG_2);
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::equal(key->begin(), key->end(), a.private_key.data()));
  EXPECT_TRUE(opens(sealfile::content_key_path(own, "words.vault.json"), STRONG_2));
  EXPECT_EQ(read_text(sealfile::content_key_path(own, "pub")),
            base::base64_encode(std::span<const std::uint8_t>(a.public_key)) + "\n");
  // Compared as text and not by opening it: sealing draws a new salt and nonce, so even the same
  // key sealed again would differ.
  EXPECT_EQ(read_text(sealfile::content_key_path(legacy, "vault.json")), legacy_vault);
}

TEST_F(Recovery, AcknowledgeRemovesBothMarkers) {
  // Acknowledging succeeds when there is no marker to remove, so it can be repeated.
  EXPECT_TRUE(recovery_words_acknowledge(profile()));
  make_vault(STRONG);
  // The second marker is written by hand; the other one comes from making the vault. Both must go.
  write_text(profile() / "content.words.pending", "x");
  ASSERT_TRUE(std::filesystem::exists(words_pending_marker_path(profile())));
  EXPECT_TRUE(encryption_status(profile(), state()).words_pending);
  EXPECT_TRUE(recovery_words_acknowledge(profile()));
  EXPECT_FALSE(std::filesystem::exists(words_pending_marker_path(profile())));
  EXPECT_FALSE(std::filesystem::exists(profile() / "content.words.pending"));
  EXPECT_FALSE(encryption_status(profile(), state()).words_pending);
}

}  // namespace
}  // namespace tavik::vault
