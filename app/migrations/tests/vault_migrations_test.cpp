// The key vault's migrations: tags moved out of an older vault (created,
// merged, found as tombstones, bad elements kept), the schema version,
// keys saved by another command meanwhile, and the voice samples step.

#include "vault_migrations.h"

#include <gtest/gtest.h>

#include <thread>

#include "migration_fixture.h"
#include "tavik/library/tag_store.h"

namespace tavik::migrations {
namespace {

using foundation::AppError;

// A well-formed tag as an older vault holds it. The use count of 4 is not zero, so that its reset
// to 0 during the move can be seen.
json::Value tag_value(std::string id, std::string name) {
  commands::Tag tag;
  tag.id = std::move(id);
  tag.name = std::move(name);
  tag.color_hex = "#123456";
  tag.created_at_unix_seconds = 100;
  tag.use_count = 4;
  return json::to_value(tag).value();
}

// The tests compare the keys held by m_vault with what is on disk: older_vault prepares both, and
// on_disk unlocks the file separately so that held keys cannot hide a missing save.
class VaultMigrations : public test::MigrationTest {
 protected:
  // An older vault on disk: schema version and "tags" as given; then a
  // fresh process unlocks it.
  void older_vault(std::uint32_t schema_version, std::optional<json::Value> tags) {
    create_vault();
    {
      // The hold on the keys ends with this block, before save_vault_keys is given the same vault.
      auto keys = m_vault->lock_keys();
      keys.slot->schema_version = schema_version;
      if (tags) keys.slot->extra.insert_or_assign("tags", std::move(*tags));
    }
    ASSERT_TRUE(vault::save_vault_keys(profile(), *m_vault));
    // Drops the keys held in memory, so that the migration works on what was really saved.
    restart();
    unlock();
  }
  // What keys.vault.json holds, as a fresh unlock reads it.
  vault::DecryptedKeys on_disk() {
    // A separate state, so m_vault is neither read nor changed. The keys are returned as a copy
    // and outlive it.
    vault::VaultState fresh;
    EXPECT_TRUE(vault::unlock_vault(profile(), fresh, test::PASSPHRASE));
    return *fresh.lock_keys().slot;
  }
  std::vector<std::string> tag_ids() {
    std::vector<std::string> ids;
    const commands::TagsFile file = library::load_tags(profile()).value();
    // Ids keep the order of the file, so comparing them checks the order as well.
    for (const auto& tag : file.tags) ids.push_back(tag.id);
    return ids;
  }
};

TEST_F(VaultMigrations, TagsMoveIntoANewTagsJsonAndLeaveTheVault) {
  // Given as b, a but expected as a, b: a new tags.json is written in sorted order.
  older_vault(2, json::Value(json::Array{tag_value("b", "Beta"), tag_value("a", "Alpha")}));
  // A marker file left in the profile; the migration has to remove it.
  test::write_text(profile() / ".migrated_v3", "");
  ASSERT_TRUE(migrate_vault_tags_out(profile(), *m_vault));
  const commands::TagsFile tags = library::load_tags(profile()).value();
  EXPECT_EQ(tags.schema_version, 1u);
  ASSERT_EQ(tags.tags.size(), 2u);
  EXPECT_EQ(tags.tags[0].id, "a");
  EXPECT_EQ(tags.tags[0].use_count, 0u);
  EXPECT_TRUE(tags.deleted.empty());
  const vault::DecryptedKeys keys = on_disk();
  EXPECT_FALSE(keys.extra.contains("tags"));
  // Version 2 is raised to 3 in the same save that drops the tags.
  EXPECT_EQ(keys.schema_version, 3u);
  EXPECT_FALSE(std::filesystem::exists(profile() / ".migrated_v3"));
}

TEST_F(VaultMigrations, AnExistingTagsJsonGainsOnlyTheTagsItDoesNotKnow) {
  // The file already knows "a" under another name and holds "gone" as deleted.
  test::write_text(library::tags_file_path(profile()),
                   R"({"schema_version":1,"tags":[{"id":"a","name":"Mine","color_hex":"#fff","created_at_unix_seconds":5,)"
                   R"("use_count":0}],"deleted":[{"id":"gone","at":9}]})");
  // Only "c" is new. "a" keeps the file's name, and "gone" must not come back to life.
  older_vault(2, json::Value(json::Array{tag_value("a", "Alpha"), tag_value("gone", "Gone"), tag_value("c", "Gamma")}));
  ASSERT_TRUE(migrate_vault_tags_out(profile(), *m_vault));
  const commands::TagsFile tags = library::load_tags(profile()).value();
  EXPECT_EQ(tag_ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(tags.tags[0].name, "Mine");
  ASSERT_EQ(tags.deleted.size(), 1u);
  // Tags that were not added leave the vault too, because tags.json already decides about them.
  EXPECT_FALSE(on_disk().extra.contains("tags"));
}

TEST_F(VaultMigrations, ATagThatDoesNotReadStaysInTheVaultWithTheOthersMoved) {
  // The second element has a number as id and an array as name, so it does not read as a tag.
  json::Array tags{tag_value("a", "Alpha"),
                   json::Value(json::Object{{"id", json::Value(std::uint64_t{5})}, {"name", json::Value(json::Array{})}})};
  older_vault(2, json::Value(tags));
  auto migrated = migrate_vault_tags_out(profile(), *m_vault);
  // An error despite partial success: the readable tag has moved by the time this is reported.
  EXPECT_EQ(migrated, std::unexpected(AppError::config("1 of the vault's tags do not read; they stay in the vault")));
  EXPECT_EQ(tag_ids(), std::vector<std::string>{"a"});
  const vault::DecryptedKeys keys = on_disk();
  ASSERT_TRUE(keys.extra.contains("tags"));
  // The whole array stays, including the tag that moved, so a later run meets "a" again and must
  // not add it twice.
  EXPECT_EQ(keys.extra.at("tags"), json::Value(tags));
  EXPECT_EQ(keys.schema_version, 3u);
  // A later run finds the moved tag and still keeps the bad one.
  EXPECT_FALSE(migrate_vault_tags_out(profile(), *m_vault));
  EXPECT_EQ(tag_ids(), std::vector<std::string>{"a"});
}

TEST_F(VaultMigrations, AVaultWithoutTagsIsRewrittenAndANewerSchemaStays) {
  older_vault(5, std::nullopt);
  ASSERT_TRUE(migrate_vault_tags_out(profile(), *m_vault));
  EXPECT_FALSE(std::filesystem::exists(library::tags_file_path(profile())));
  // The version is only ever raised; 5 must not fall back to 3.
  EXPECT_EQ(on_disk().schema_version, 5u);
}

TEST_F(VaultMigrations, ATruncatedVaultFileIsWrittenWholeAgainFromTheHeldKeys) {
  older_vault(2, json::Value(json::Array{tag_value("a", "Alpha")}));
  const std::string whole = test::read_text(vault::vault_path(profile()));
  // The file is cut after the unlock, so m_vault still holds complete keys. The migration has to
  // save from those and not from the damaged file.
  test::write_text(vault::vault_path(profile()), whole.substr(0, whole.size() / 2));
  ASSERT_TRUE(migrate_vault_tags_out(profile(), *m_vault));
  EXPECT_EQ(tag_ids(), std::vector<std::string>{"a"});
  EXPECT_FALSE(on_disk().extra.contains("tags"));
}

TEST_F(VaultMigrations, BothNeedTheOpenVault) {
  // This test neither creates nor unlocks a vault, so there are no keys to work on.
  EXPECT_EQ(migrate_vault_tags_out(profile(), *m_vault), std::unexpected(AppError::vault_locked()));
  EXPECT_EQ(migrate_voice_samples(profile(), *m_vault, [](vault::Voiceprint&) {}),
            std::unexpected(AppError::vault_locked()));
}

// One thread adds a subscription and saves, twelve times, while the other keeps running both
// migrations on the same vault. If a migration wrote back keys it had copied earlier, a
// subscription added in between would vanish.
TEST_F(VaultMigrations, AKeySavedMeanwhileIsNeverLost) {
  older_vault(2, json::Value(json::Array{tag_value("a", "Alpha")}));
  constexpr int SAVES = 12;
  std::thread saver([this] {
    for (int i = 0; i < SAVES; ++i) {
      {
        auto keys = m_vault->lock_keys();
        vault::CalendarSubscription subscription;
        subscription.id = "cal-" + std::to_string(i);
        keys.slot->calendar_subscriptions.push_back(subscription);
      }
      ASSERT_TRUE(vault::save_vault_keys(profile(), *m_vault));
    }
  });
  for (int i = 0; i < SAVES; ++i) {
    (void)migrate_vault_tags_out(profile(), *m_vault);
    (void)migrate_voice_samples(profile(), *m_vault, [](vault::Voiceprint&) {});
  }
  // The saver must be done before the last migration and the count, or the number on disk could
  // still grow.
  saver.join();
  ASSERT_TRUE(migrate_vault_tags_out(profile(), *m_vault));
  EXPECT_EQ(on_disk().calendar_subscriptions.size(), static_cast<std::size_t>(SAVES));
}

TEST_F(VaultMigrations, VoiceSamplesUpgradeOnlyVoiceprintsWithLegacyVectors) {
  create_vault();
  {
    auto keys = m_vault->lock_keys();
    vault::Voiceprint legacy;
    legacy.id = "legacy";
    // Filled vectors are what marks a voiceprint as legacy; the second one has none and must be
    // passed over.
    legacy.vectors = {{1.0F, 2.0F}};
    vault::Voiceprint current;
    current.id = "current";
    // Set only in the held keys and never saved here, so finding both on disk shows that the
    // migration saved them.
    keys.slot->voiceprints = {legacy, current};
  }
  std::vector<std::string> upgraded;
  // The migration picks the voiceprints and saves; the callback does the conversion. It clears the
  // vectors, without which the voiceprint would be picked again next time.
  ASSERT_TRUE(migrate_voice_samples(profile(), *m_vault, [&](vault::Voiceprint& voiceprint) {
    upgraded.push_back(voiceprint.id);
    voiceprint.vectors.clear();
    vault::Sample sample;
    sample.legacy = 0;
    sample.model = "m";
    sample.v = "AACAPwAAAEA=";
    sample.at = 1;
    voiceprint.samples.push_back(sample);
  }));
  // The callback ran once, and not for "current".
  EXPECT_EQ(upgraded, std::vector<std::string>{"legacy"});
  const vault::DecryptedKeys keys = on_disk();
  ASSERT_EQ(keys.voiceprints.size(), 2u);
  EXPECT_TRUE(keys.voiceprints[0].vectors.empty());
  EXPECT_EQ(keys.voiceprints[0].samples.size(), 1u);
}

}  // namespace
}  // namespace tavik::migrations
