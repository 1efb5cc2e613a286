// The settings and model migrations: the default microphone's id to its
// key, the retired model id and keys of any type, the settings notice, the
// retired model folder, tags.json's use counts and the provider rewrite.

#include "settings_migrations.h"

#include <gtest/gtest.h>

#include "migration_fixture.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/library/tag_store.h"

namespace tavik::migrations {
namespace {

using audio_engine::CaptureSource;
using foundation::AppError;
using test::read_text;
using test::write_text;

// Calls single migration steps on settings, tags, model and vault files and checks what they leave
// on disk. Most settings tests write raw JSON, since the keys being retired may hold a value of
// any type, and read the result back through the settings functions. The fixture also records the
// app's settings notices, so a test can tell that a step announced its change, how often, and for
// which of the two settings files.
CaptureSource source(std::string key, std::uint32_t id) {
  CaptureSource s;
  // Copied here because the next line moves the string away; the two must keep this order.
  s.key.value = key;
  s.node_name = std::move(key);
  s.id = id;
  return s;
}

// The lister holds its own copy of the sources, so it can be called after the argument is gone.
SourceLister listing(std::vector<CaptureSource> sources) {
  return [sources] { return audio_engine::AudioResult<std::vector<CaptureSource>>(sources); };
}

class SettingsMigrations : public test::MigrationTest {
 protected:
  // The flag is true for the machine settings and false for the profile's settings file. Notices
  // are kept in order, one entry each, so a missing or doubled one fails the comparison.
  SettingsMigrations() {
    m_app->set_settings_notifier([this](bool machine) { m_notices.push_back(machine); });
  }
  std::filesystem::path machine_file() const {
    return foundation::machine_settings_path(foundation::settings_path(profile()));
  }
  foundation::MachineSettings machine() { return foundation::current_machine_settings(*m_app); }
  std::vector<bool> m_notices;
};

struct MicCase {
  std::string name;
  std::string stored;  // the machine settings file
  std::vector<CaptureSource> sources;
  std::optional<std::string> key_after;
  std::optional<std::string> error;  // the step stays pending, the file as it was
};

class MicIdToKey : public SettingsMigrations, public ::testing::WithParamInterface<MicCase> {};

TEST_P(MicIdToKey, TurnsTheStoredIdIntoItsKey) {
  const MicCase& c = GetParam();
  write_text(machine_file(), c.stored);
  auto migrated = migrate_mic_id_to_key(*m_app, listing(c.sources));
  if (c.error) {
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error(), AppError::config(*c.error));
    EXPECT_EQ(read_text(machine_file()), c.stored);
    EXPECT_TRUE(m_notices.empty());
    return;
  }
  ASSERT_TRUE(migrated) << foundation::display_app_error(migrated.error());
  EXPECT_EQ(machine().default_mic_key, c.key_after);
  EXPECT_EQ(machine().default_mic_source_id, std::nullopt);
  EXPECT_EQ(m_notices, std::vector<bool>{true});
}

// With id 7 stored and sources 5 and 7 listed, the key becomes "headset", the source whose id
// matches. A key already stored wins over that match. With neither stored, the listed source is
// not picked up, yet the file is still announced once.
INSTANTIATE_TEST_SUITE_P(
    Cases, MicIdToKey,
    ::testing::Values(
        MicCase{"IdOfAListedSource", R"({"default_mic_source_id":7})", {source("usb", 5), source("headset", 7)},
                "headset", std::nullopt},
        // A microphone no longer listed leaves no key; the id goes all the
        // same, so the step does not fail at every unlock.
        MicCase{"NoSourceHasTheId", R"({"default_mic_source_id":7})", {source("usb", 5)}, std::nullopt,
                std::nullopt},
        MicCase{"NoSourceAtAll", R"({"default_mic_source_id":7})", {}, std::nullopt, std::nullopt},
        MicCase{"AKeyStaysAndTheIdGoes", R"({"default_mic_key":"chosen","default_mic_source_id":7})",
                {source("headset", 7)}, "chosen", std::nullopt},
        MicCase{"NeitherStored", R"({})", {source("headset", 7)}, std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A list that failed is not an empty list: an empty one drops the id for good, while a failure
// must keep it so that a later run can still find its key.
TEST_F(SettingsMigrations, AFailedSourceListLeavesTheSettingsAlone) {
  write_text(machine_file(), R"({"default_mic_source_id":7})");
  auto migrated = migrate_mic_id_to_key(*m_app, [] {
    return audio_engine::AudioResult<std::vector<CaptureSource>>(
        std::unexpected(audio_engine::AudioError::pipewire("connection refused")));
  });
  ASSERT_FALSE(migrated);
  EXPECT_TRUE(migrated.error().text().starts_with("mic-id-to-key: list sources: ")) << migrated.error().text();
  EXPECT_EQ(machine().default_mic_source_id, 7u);
}

struct ActiveCase {
  std::string stored;
  std::string after;
};

class RetiredModelId : public SettingsMigrations, public ::testing::WithParamInterface<ActiveCase> {};

TEST_P(RetiredModelId, IsReplacedOnlyWhenItMatchesExactly) {
  // The raw strings close inside the quotes of "active", so the stored id lands between them. The
  // retired key holds a nested array to show that its removal does not depend on its type.
  write_text(machine_file(), R"({"asr":{"active":")" + GetParam().stored + R"(","parakeet":[1,{"x":null}]}})");
  ASSERT_TRUE(migrate_asr_parakeet_out(*m_app));
  EXPECT_EQ(machine().asr.active, GetParam().after);
  EXPECT_FALSE(machine().asr.extra.contains("parakeet"));
}

INSTANTIATE_TEST_SUITE_P(
    Ids, RetiredModelId,
    ::testing::Values(ActiveCase{"parakeet-tdt-0.6b-v2-int8", "nemotron-speech-streaming-en-0.6b-560ms-int8"},
                      ActiveCase{"parakeet-tdt-0.6b-v2-int8x", "parakeet-tdt-0.6b-v2-int8x"},
                      ActiveCase{"PARAKEET-TDT-0.6B-V2-INT8", "PARAKEET-TDT-0.6B-V2-INT8"},
                      ActiveCase{"ggml-base.en.bin", "ggml-base.en.bin"}));

TEST_F(SettingsMigrations, RetiredKeysOfAnyTypeGoAndKeptKeysStay) {
  write_text(machine_file(),
             R"({"diarizer":{"engine":["x"]},"asr":{"faint_audio_marker":"yes","beam":3},"kept":true})");
  write_text(foundation::settings_path(profile()), R"({"schema_version":4,"diarizer_by_machine":[1,"two"],"other":1})");
  ASSERT_TRUE(migrate_drop_diarizer_key(*m_app));
  ASSERT_TRUE(migrate_drop_faint_marker(*m_app));
  ASSERT_TRUE(migrate_drop_diarizer_by_machine(*m_app));
  const foundation::MachineSettings after = machine();
  EXPECT_FALSE(after.extra.contains("diarizer"));
  EXPECT_TRUE(after.extra.contains("kept"));
  EXPECT_FALSE(after.asr.extra.contains("faint_audio_marker"));
  EXPECT_TRUE(after.asr.extra.contains("beam"));
  const foundation::Settings settings = foundation::read_settings_body(*m_app);
  EXPECT_FALSE(settings.extra.contains("diarizer_by_machine"));
  EXPECT_TRUE(settings.extra.contains("other"));
  // The first two steps change the machine file, the third the profile's settings.
  EXPECT_EQ(m_notices, (std::vector<bool>{true, true, false}));
}

// Finding no key is no reason to skip the write: each step must leave its file on disk and give
// its one notice.
TEST_F(SettingsMigrations, AnAbsentKeyStillRewritesAndAnnounces) {
  ASSERT_TRUE(migrate_drop_diarizer_key(*m_app));
  EXPECT_TRUE(std::filesystem::exists(machine_file()));
  ASSERT_TRUE(migrate_drop_diarizer_by_machine(*m_app));
  EXPECT_TRUE(std::filesystem::exists(foundation::settings_path(profile())));
  EXPECT_EQ(m_notices, (std::vector<bool>{true, false}));
}

TEST_F(SettingsMigrations, TheRetiredModelFolderGoesWithEverythingInIt) {
  // Called before the folder has been made: nothing to remove counts as success.
  EXPECT_TRUE(migrate_parakeet_models_out(profile()));
  write_text(profile() / "models" / "parakeet" / "sub" / "encoder.onnx", "model");
  write_text(profile() / "models" / "kept.bin", "model");
  ASSERT_TRUE(migrate_parakeet_models_out(profile()));
  EXPECT_FALSE(std::filesystem::exists(profile() / "models" / "parakeet"));
  EXPECT_TRUE(std::filesystem::exists(profile() / "models" / "kept.bin"));
}

TEST_F(SettingsMigrations, TagsJsonIsRewrittenOnlyForAStoredUseCount) {
  // The space after the closing brace is deliberate: a rewrite would hardly reproduce it, so equal
  // bytes mean the file was not written again.
  const std::string zero = R"({"schema_version":1,"tags":[{"id":"a","name":"A","color_hex":"#fff",)"
                           R"("created_at_unix_seconds":1,"use_count":0}],"deleted":[]} )";
  write_text(library::tags_file_path(profile()), zero);
  ASSERT_TRUE(migrate_tag_use_counts_zero(profile()));
  EXPECT_EQ(read_text(library::tags_file_path(profile())), zero);

  std::string counted = zero;
  // 13 is the length of "use_count":0 with its quotes, so just the digit changes, from 0 to 9.
  counted.replace(counted.find("\"use_count\":0"), 13, "\"use_count\":9");
  write_text(library::tags_file_path(profile()), counted);
  ASSERT_TRUE(migrate_tag_use_counts_zero(profile()));
  auto tags = library::load_tags(profile());
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->tags.size(), 1u);
  EXPECT_EQ(tags->tags[0].use_count, 0u);
  EXPECT_NE(read_text(library::tags_file_path(profile())), counted);
}

TEST_F(SettingsMigrations, TheProviderRewriteNeedsTheOpenVault) {
  EXPECT_EQ(migrate_purge_removed_providers(profile(), *m_vault), std::unexpected(AppError::vault_locked()));
  create_vault();
  const std::string before = read_text(vault::vault_path(profile()));
  ASSERT_TRUE(migrate_purge_removed_providers(profile(), *m_vault));
  // The file must change even though this test stored no provider to remove.
  EXPECT_NE(read_text(vault::vault_path(profile())), before);
  // Unlocking after a restart shows that the rewritten vault still opens.
  restart();
  unlock();
}

}  // namespace
}  // namespace tavik::migrations
