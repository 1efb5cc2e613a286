/*
 * Exercises loading, migrating and updating the shared settings.json and the per-machine file
 * beside it, using real files in a temporary profile. Loads never fail outwardly: they fall back
 * to defaults and log, moving a file aside when its content is damaged. Updates go through an
 * AppState, which reads the current record, applies a callback, writes the result and notifies;
 * they return an error when the existing file must not be replaced. Injected file faults separate
 * a file that cannot be read from one that is damaged. The last suite covers local_time_from_unix
 * across time zones and clock changes.
 */
#include "tavik/foundation/settings_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tavik/foundation/app_state.h"
#include "tavik/foundation/machine.h"
#include "tavik/platform/host_name.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/scoped_time_zone.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::foundation {
namespace {

using tavik::testing::read_file;
using tavik::testing::ScopedTimeZone;

// Binary mode keeps the bytes exactly as given, which the later comparisons with read_file depend
// on. An existing file is truncated first, so a second call replaces its content.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test an empty profile and a fixed host name. The host name is overridden while the
// fixture is constructed, before any test body can derive a path from it.
class SettingsStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path settings_json() const { return m_profile / "settings.json"; }
  // Spelled out by hand instead of calling machine_settings_path, so a change in the naming rule
  // shows up as a failure.
  std::filesystem::path machine_file() const { return m_profile / ("settings." + m_machine_id + ".json"); }

  testing::TempDir m_profile;
  // A host name with a dot and a non-ASCII letter: the machine file
  // carries "_" for both, the older maps keep the name as it is.
  platform::ScopedHostNameForTests m_host{std::string("Büro.lan")};
  // One underscore per replaced letter, not per byte: "ü" is two bytes in UTF-8 but gives a single
  // "_".
  std::string m_machine_id = "B_ro_lan";
  std::string m_host_key = "Büro.lan";
};

TEST_F(SettingsStoreTest, MachineFileNameUsesTheMachineId) {
  EXPECT_EQ(machine_settings_path(settings_json()), m_profile / "settings.B_ro_lan.json");
}

TEST_F(SettingsStoreTest, NewStateHoldsThisMachinesDownloadQueueWithoutTouchingTheDisk) {
  const auto state = new_app_state(m_profile.path());
  EXPECT_EQ(state->download_queue().file(), m_profile / "downloads.B_ro_lan.json");
  EXPECT_EQ(state->download_queue().models_dir(), m_profile / "models");
  // Constructing the state must create neither the queue file nor the models folder.
  EXPECT_TRUE(std::filesystem::is_empty(m_profile.path()));
}

TEST_F(SettingsStoreTest, EmptyProfileGivesDefaultsWritesAndLogsNothing) {
  testing::CapturedLog log;
  EXPECT_EQ(load_settings(settings_json()), Settings{});
  EXPECT_EQ(load_machine_settings(settings_json()), MachineSettings{});
  // A missing file is the normal first start, so it earns no log record, in contrast to an empty
  // file, which counts as damaged.
  EXPECT_TRUE(log.records().empty());
  EXPECT_TRUE(std::filesystem::is_empty(m_profile.path()));
}

TEST_F(SettingsStoreTest, EmptyObjectReadsAsDefaultsSilently) {
  write_file(settings_json(), "{}");
  testing::CapturedLog log;
  EXPECT_EQ(load_settings(settings_json()), Settings{});
  EXPECT_TRUE(log.records().empty());
}

// The version is raised from 3 to 5 in the returned record only. The text on disk stays at 3, as
// the last check shows, so merely loading never rewrites a profile.
TEST_F(SettingsStoreTest, OlderSchemaIsReconciledInMemory) {
  write_file(settings_json(), R"({"schema_version": 3, "kept": true})");
  testing::CapturedLog log;
  const Settings settings = load_settings(settings_json());
  EXPECT_EQ(settings.schema_version, 5u);
  EXPECT_TRUE(settings.extra.contains("kept"));
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, base::LogLevel::Info);
  // The "1 unrecognised" is the member named kept, which stays in extra.
  EXPECT_EQ(log.records()[0].message,
            "settings.json schema_version 3 -> 5: reconciled (new properties defaulted, 1 unrecognised kept)");
  EXPECT_EQ(read_file(settings_json()), R"({"schema_version": 3, "kept": true})");
}

// Loading and updating treat a newer file differently: the load may answer with defaults, but the
// update has to fail. Writing defaults plus the one change would wipe out the name stored by the
// newer build.
TEST_F(SettingsStoreTest, NewerSchemaGivesDefaultsAndIsNeverOverwritten) {
  const std::string newer = R"({"schema_version": 6, "user_display_name": "Ana"})";
  write_file(settings_json(), newer);
  testing::CapturedLog log;
  EXPECT_EQ(load_settings(settings_json()), Settings{});
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, base::LogLevel::Warn);
  EXPECT_EQ(log.records()[0].message,
            "settings.json schema_version 6 is newer than this build's 5; using defaults without touching the file");

  AppState state(m_profile.path());
  const auto updated = modify_settings(state, [](Settings& s) { s.auto_update_check = false; });
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().to_string(),
            "settings.json schema_version 6 is newer than this build's 5; not overwriting it");
  // Byte for byte the same text after both the load and the refused update.
  EXPECT_EQ(read_file(settings_json()), newer);
}

struct CorruptCase {
  const char* name;
  std::string text;
};

// Combines the profile fixture with a parameter, so every damaged text starts in its own empty
// folder.
class CorruptSettingsTest : public SettingsStoreTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptSettingsTest, IsMovedAsideAndDefaultsReturned) {
  write_file(settings_json(), GetParam().text);
  {
    testing::CapturedLog log;
    EXPECT_EQ(load_settings(settings_json()), Settings{});
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, base::LogLevel::Warn);
    EXPECT_TRUE(log.records()[0].message.starts_with("settings.json is unreadable ("));
    // Only the two ends of the message are compared; the parser's reason between the brackets
    // differs from case to case.
    EXPECT_TRUE(log.records()[0].message.ends_with("); using defaults (old file kept as settings.json.corrupt)"));
  }
  EXPECT_FALSE(std::filesystem::exists(settings_json()));
  // The damaged text is preserved unchanged, so its content can still be recovered by hand.
  EXPECT_EQ(read_file(m_profile / "settings.json.corrupt"), GetParam().text);
  // With the damaged file moved away, the next load finds no file at all and is as silent as a
  // first start. The warning therefore appears once per damaged file.
  testing::CapturedLog second;
  EXPECT_EQ(load_settings(settings_json()), Settings{});
  EXPECT_TRUE(second.records().empty());
}

// One kind of damage per entry: wrong top-level type, cut-off text, a repeated known key, a string
// where a number belongs, text after the closing brace, and zero bytes. They all take the same
// path, although several are well-formed JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptSettingsTest,
    ::testing::Values(CorruptCase{"EmptyArray", "[]"}, CorruptCase{"Truncated", R"({"nav_order": ["rec)"},
                      CorruptCase{"DuplicateKey", R"({"auto_update_check": true, "auto_update_check": false})"},
                      CorruptCase{"WrongType", R"({"reminder_lead_seconds": "60"})"},
                      CorruptCase{"TrailingText", "{} {}"}, CorruptCase{"EmptyFile", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A read error says nothing about the content, so the file is neither moved aside as damaged nor
// overwritten by an update.
TEST_F(SettingsStoreTest, UnreadableSettingsFileIsNeverReplaced) {
  write_file(settings_json(), R"({"user_display_name": "Ana"})");
  const std::filesystem::path target = settings_json();
  // The first callback returns an errno to inject, or 0 to let the operation through. The file is
  // written before the faults begin, and only reads of this one path fail.
  syncsafe::ScopedFileFaults faults(
      [&](syncsafe::FileOp op, const std::filesystem::path& path) {
        return op == syncsafe::FileOp::Read && path == target ? EIO : 0;
      },
      [](std::uint64_t) {});
  // The load still has to return something usable, so it gives defaults even though the file holds
  // a name.
  EXPECT_EQ(load_settings(settings_json()), Settings{});
  AppState state(m_profile.path());
  const auto updated = modify_settings(state, [](Settings& s) { s.nav_order = {"library"}; });
  ASSERT_FALSE(updated.has_value());
  EXPECT_TRUE(updated.error().to_string().starts_with("settings.json exists but cannot be read ("))
      << updated.error().to_string();
  EXPECT_EQ(read_file(settings_json()), R"({"user_display_name": "Ana"})");
  // No backup may appear, since moving the file would take good settings out of use over a
  // possibly passing error.
  EXPECT_FALSE(std::filesystem::exists(m_profile / "settings.json.corrupt"));
}

// The same rule for the machine file. Without the refusal, the update would start from defaults
// and the stored nerd_mode would be lost.
TEST_F(SettingsStoreTest, UnreadableMachineFileIsNeverReplaced) {
  write_file(machine_file(), R"({"nerd_mode": true})");
  const std::filesystem::path target = machine_file();
  syncsafe::ScopedFileFaults faults(
      [&](syncsafe::FileOp op, const std::filesystem::path& path) {
        return op == syncsafe::FileOp::Read && path == target ? EIO : 0;
      },
      [](std::uint64_t) {});
  EXPECT_EQ(load_machine_settings(settings_json()), MachineSettings{});
  AppState state(m_profile.path());
  const auto updated = modify_machine_settings(state, [](MachineSettings& s) { s.mcp_enabled = true; });
  ASSERT_FALSE(updated.has_value());
  // The message carries the full path and the system's text for EIO, which is error 5 on Linux.
  EXPECT_EQ(updated.error().to_string(), "this machine's settings cannot be read (" + machine_file().string() +
                                             ": Input/output error (os error 5)); not replacing them");
  EXPECT_EQ(read_file(machine_file()), R"({"nerd_mode": true})");
}

// No machine file exists here, so this host's record lives only in settings.json. If an update
// went ahead while that file is unreadable, it would create a machine file from defaults, without
// port 4000.
TEST_F(SettingsStoreTest, MachineRecordHeldOnlyInAnUnreadableSettingsJsonIsNotReplaced) {
  const std::string text = R"({"machines": {"Büro.lan": {"mcp_port": 4000}}})";
  write_file(settings_json(), text);
  const std::filesystem::path target = settings_json();
  syncsafe::ScopedFileFaults faults(
      [&](syncsafe::FileOp op, const std::filesystem::path& path) {
        return op == syncsafe::FileOp::Read && path == target ? EIO : 0;
      },
      [](std::uint64_t) {});
  AppState state(m_profile.path());
  const auto updated = modify_machine_settings(state, [](MachineSettings& s) { s.mcp_enabled = true; });
  ASSERT_FALSE(updated.has_value());
  // The refusal has to come before anything is created.
  EXPECT_FALSE(std::filesystem::exists(machine_file()));
  EXPECT_EQ(read_file(settings_json()), text);
}

// A second damaged file never replaces the first one's backup.
TEST_F(SettingsStoreTest, TwoDamagedFilesInARowLeaveTwoBackups) {
  write_file(settings_json(), "{first");
  EXPECT_EQ(load_settings(settings_json()), Settings{});
  write_file(settings_json(), "{second");
  testing::CapturedLog log;
  // The name settings.json.corrupt is already taken by the first damaged text, so the second
  // backup gets the suffix .1 and the log names it.
  EXPECT_EQ(load_settings(settings_json()), Settings{});
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_TRUE(log.records()[0].message.ends_with("(old file kept as settings.json.corrupt.1)"))
      << log.records()[0].message;
  EXPECT_EQ(read_file(m_profile / "settings.json.corrupt"), "{first");
  EXPECT_EQ(read_file(m_profile / "settings.json.corrupt.1"), "{second");
  // Machine files follow the same numbering, counted separately from the settings.json backups.
  write_file(machine_file(), "[1");
  (void)load_machine_settings(settings_json());
  write_file(machine_file(), "[2");
  (void)load_machine_settings(settings_json());
  EXPECT_EQ(read_file(m_profile / ("settings." + m_machine_id + ".json.corrupt")), "[1");
  EXPECT_EQ(read_file(m_profile / ("settings." + m_machine_id + ".json.corrupt.1")), "[2");
}

// When the machine file is damaged, the older entry for this host in the shared machines map is
// the next source, ahead of plain defaults.
TEST_F(SettingsStoreTest, CorruptMachineFileFallsBackToTheSharedLayoutEntry) {
  // The trailing comma makes this invalid JSON.
  write_file(machine_file(), R"({"nerd_mode": true,})");
  write_file(settings_json(), R"({"machines": {"Büro.lan": {"mcp_port": 4000}, "Other": {"mcp_port": 1}}})");
  testing::CapturedLog log;
  const MachineSettings settings = load_machine_settings(settings_json());
  // Port 4000 belongs to this host's entry; a 1 would mean that the entry of the other host was
  // taken.
  EXPECT_EQ(settings.mcp_port, 4000);
  // Nothing is salvaged from the damaged file, not even the member that stands before the syntax
  // error.
  EXPECT_FALSE(settings.nerd_mode);
  EXPECT_FALSE(std::filesystem::exists(machine_file()));
  EXPECT_EQ(read_file(m_profile / ("settings." + m_machine_id + ".json.corrupt")), R"({"nerd_mode": true,})");
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_TRUE(log.records()[0].message.starts_with(machine_file().string() + " is unreadable ("));
  EXPECT_TRUE(log.records()[0].message.ends_with("); using defaults (old file kept as .corrupt)"));
}

// The first write moves this host's record out of the shared file: the machine file receives the
// older values plus the change, and only this host's entries leave settings.json. Entries of other
// hosts must stay, because those machines may not have moved theirs yet.
TEST_F(SettingsStoreTest, FirstMachineWriteRemovesThisHostsOlderEntriesOnly) {
  write_file(settings_json(),
             R"({"machines": {"Büro.lan": {"mcp_port": 4000}, "Other": {"mcp_port": 1}},
                 "live_captions_by_machine": {"Büro.lan": {"choice": "off"}}, "kept": 1})");
  AppState state(m_profile.path());
  // Before any write, the record is already assembled from the older entry.
  const MachineSettings before = current_machine_settings(state);
  EXPECT_EQ(before.mcp_port, 4000);
  const auto written = modify_machine_settings(state, [](MachineSettings& s) { s.nerd_mode = true; });
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_TRUE(std::filesystem::exists(machine_file()));
  const Settings after = load_settings(settings_json());
  EXPECT_FALSE(after.machines.contains("Büro.lan"));
  EXPECT_TRUE(after.machines.contains("Other"));
  // The map held only this host's entry, so removing it leaves the map empty.
  EXPECT_TRUE(after.live_captions_by_machine.empty());
  EXPECT_TRUE(after.extra.contains("kept"));
  const MachineSettings reread = load_machine_settings(settings_json());
  // settings.json no longer holds this port, so it can only have come from the new machine file.
  EXPECT_EQ(reread.mcp_port, 4000);
  EXPECT_TRUE(reread.nerd_mode);
}

// With nothing to remove, settings.json must not even be reformatted; its text has no
// schema_version, and a rewrite would add one.
TEST_F(SettingsStoreTest, MachineWriteWithoutOlderEntriesLeavesSettingsJsonAlone) {
  const std::string text = R"({"user_display_name": "Ana"})";
  write_file(settings_json(), text);
  AppState state(m_profile.path());
  ASSERT_TRUE(modify_machine_settings(state, [](MachineSettings& s) { s.nerd_mode = true; }).has_value());
  EXPECT_EQ(read_file(settings_json()), text);
}

// Covers the oldest layout, where the machine's values stand at the top level of settings.json.
// They are gathered into a MachineSettings although no machine file exists.
TEST_F(SettingsStoreTest, SingleMachineLayoutIsFoldedIntoTheRecord) {
  std::filesystem::create_directories(m_profile / "models");
  // The model has to exist on disk, or the older path would not be turned into an active model.
  write_file(m_profile / "models" / "ggml-base.en.bin", "model");
  write_file(settings_json(), R"({"default_mic_source_id": 3, "aec_mode_override": "never",
      "denoise_enabled": true, "debug_level": "full", "ui_zoom": 1.25, "mcp_enabled": true,
      "mcp_port": 5000, "mcp_allow_write": true, "whisper_model_path": ")" +
                                  (m_profile / "models" / "ggml-base.en.bin").string() + R"(",
      "live_hop_ladder_ms": [300], "live_captions_by_machine": {"Büro.lan": {"choice": "off"}}})");
  const MachineSettings settings = load_machine_settings(settings_json());
  EXPECT_EQ(settings.default_mic_source_id, 3u);
  EXPECT_EQ(settings.aec_mode_override, AecModeOverride::Never);
  EXPECT_TRUE(settings.denoise_enabled);
  EXPECT_EQ(settings.debug_level, DebugLevel::Full);
  EXPECT_EQ(settings.ui_zoom, 1.25f);
  EXPECT_TRUE(settings.mcp_enabled);
  EXPECT_EQ(settings.mcp_port, 5000);
  EXPECT_TRUE(settings.mcp_allow_write);
  // The older full path is reduced to its file name, which serves as the model's id.
  EXPECT_EQ(settings.asr.active, "ggml-base.en.bin");
  EXPECT_EQ(settings.asr.whisper.hop_ladder_ms, std::vector<std::int64_t>{300});
  // The choice "off" comes from this host's entry in live_captions_by_machine and becomes a plain
  // false.
  EXPECT_FALSE(settings.show_live_captions);
  EXPECT_EQ(settings.record_hotkey, "Control+Alt+R");
  // Each older key was consumed by the migration; one left here would be written into the machine
  // file as an unknown member.
  EXPECT_TRUE(settings.extra.empty());
}

struct ModelPathCase {
  const char* name;
  std::string file;  // created under the profile; "" for none
  bool is_folder;
  std::string named;  // the name the older key points at
  // The expected asr.active; nullopt means that the older path was dropped without choosing a
  // model.
  std::optional<std::string> active;
};

class ModelPathMigrationTest : public SettingsStoreTest, public ::testing::WithParamInterface<ModelPathCase> {};

// Whatever the outcome for the active model, the older key itself must vanish from the record and
// from the written text, so the migration is not repeated on the next load.
TEST_P(ModelPathMigrationTest, SetsTheActiveModelOnlyForAnExistingCatalogueFile) {
  const ModelPathCase& c = GetParam();
  if (!c.file.empty()) {
    if (c.is_folder) {
      std::filesystem::create_directories(m_profile / c.file);
    } else {
      write_file(m_profile / c.file, "model");
    }
  }
  write_file(machine_file(),
             R"({"whisper_model_path": ")" + (m_profile / c.named).string() + R"(", "nerd_mode": true})");
  const MachineSettings settings = load_machine_settings(settings_json());
  EXPECT_EQ(settings.asr.active, c.active);
  EXPECT_FALSE(settings.extra.contains("whisper_model_path"));
  const auto text = serialize_machine_settings(settings, true);
  EXPECT_EQ(text->find("whisper_model_path"), std::string::npos);
}

// Two conditions must hold together: the path names a regular file, and its name is a catalogue
// id. The folder case has the right name but the wrong kind, and my-model.bin exists but is not in
// the catalogue.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelPathMigrationTest,
    ::testing::Values(ModelPathCase{"CatalogueFile", "ggml-base.en.bin", false, "ggml-base.en.bin", "ggml-base.en.bin"},
                      ModelPathCase{"Folder", "ggml-base.en.bin", true, "ggml-base.en.bin", std::nullopt},
                      ModelPathCase{"MissingFile", "", false, "ggml-base.en.bin", std::nullopt},
                      ModelPathCase{"NotACatalogueId", "my-model.bin", false, "my-model.bin", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct LadderCase {
  const char* name;
  // A JSON member without the surrounding braces; the test adds them.
  std::string member;
  std::optional<std::vector<std::int64_t>> expected;
};

class HopLadderMigrationTest : public SettingsStoreTest, public ::testing::WithParamInterface<LadderCase> {};

// An unusable ladder is ignored instead of making the whole file count as damaged, and the older
// key is removed from extra in every case.
TEST_P(HopLadderMigrationTest, TakesWholeIntegersOnlyAndNeverOverwrites) {
  write_file(machine_file(), "{" + GetParam().member + "}");
  const MachineSettings settings = load_machine_settings(settings_json());
  EXPECT_EQ(settings.asr.whisper.hop_ladder_ms, GetParam().expected);
  EXPECT_FALSE(settings.extra.contains("live_hop_ladder_ms"));
}

// 9223372036854775808 is 2 to the power 63, one more than a signed 64-bit integer can hold, so
// that ladder is dropped instead of wrapping to a negative number. In ExistingKept the newer [9]
// wins over the older [1].
INSTANTIATE_TEST_SUITE_P(
    Cases, HopLadderMigrationTest,
    ::testing::Values(
        LadderCase{"Integers", R"("live_hop_ladder_ms": [200, 400])", std::vector<std::int64_t>{200, 400}},
        LadderCase{"Fraction", R"("live_hop_ladder_ms": [200.5])", std::nullopt},
        LadderCase{"TooLarge", R"("live_hop_ladder_ms": [9223372036854775808])", std::nullopt},
        LadderCase{"Null", R"("live_hop_ladder_ms": null)", std::nullopt},
        LadderCase{"ExistingKept", R"("live_hop_ladder_ms": [1], "asr": {"whisper": {"hop_ladder_ms": [9]}})",
                   std::vector<std::int64_t>{9}}),
    [](const auto& info) { return std::string(info.param.name); });

// The two members disagree here, and the older "off" wins over show_live_captions being true.
TEST_F(SettingsStoreTest, OlderCaptionChoiceTurnsCaptionsOff) {
  write_file(machine_file(), R"({"show_live_captions": true, "live_captions": {"choice": "off"}})");
  const MachineSettings settings = load_machine_settings(settings_json());
  EXPECT_FALSE(settings.show_live_captions);
  EXPECT_TRUE(settings.extra.empty());
}

// An unrecognised provider name reads as no choice, yet its text is carried along so that an
// unrelated update does not erase it.
TEST_F(SettingsStoreTest, ProviderNameOfAnotherVersionSurvivesAnUpdate) {
  write_file(machine_file(), R"({"ai_provider": "mistral", "nerd_mode": false})");
  EXPECT_FALSE(load_machine_settings(settings_json()).ai_provider.has_value());
  AppState state(m_profile.path());
  ASSERT_TRUE(modify_machine_settings(state, [](MachineSettings& s) { s.nerd_mode = true; }).has_value());
  const std::string text = read_file(machine_file());
  EXPECT_NE(text.find("\"ai_provider\": \"mistral\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"nerd_mode\": true"), std::string::npos) << text;
  // Choosing a provider replaces the kept name: the member appears once.
  ASSERT_TRUE(set_ai_provider_choice(state, ProviderKind::Openai).has_value());
  // Now the recognised value takes the place of the carried text. Were both written, ai_provider
  // would appear twice, so the text is also parsed again.
  const std::string chosen = read_file(machine_file());
  EXPECT_EQ(chosen.find("mistral"), std::string::npos) << chosen;
  EXPECT_TRUE(deserialize_machine_settings(chosen).has_value());
  EXPECT_EQ(load_machine_settings(settings_json()).ai_provider, AiProviderChoice(ProviderKind::Openai));
}

// The three states are no choice, an explicit choice of none, and a named provider. Only the first
// falls back to default_summary_provider.
TEST_F(SettingsStoreTest, EffectiveProviderFollowsTheThreeStates) {
  write_file(settings_json(), R"({"default_summary_provider": "groq"})");
  AppState state(m_profile.path());
  EXPECT_EQ(effective_ai_provider(state), ProviderKind::Groq);
  ASSERT_TRUE(set_ai_provider_choice(state, std::nullopt).has_value());
  // Still nullopt although settings.json names groq, which tells an explicit none from a missing
  // choice.
  EXPECT_EQ(effective_ai_provider(state), std::nullopt);
  ASSERT_TRUE(set_ai_provider_choice(state, ProviderKind::Local).has_value());
  EXPECT_EQ(effective_ai_provider(state), ProviderKind::Local);
  Settings given;
  given.default_summary_provider = ProviderKind::Ollama;
  // Puts the machine file back to no choice, so the fallback applies again. The result is then
  // Ollama from the passed record, not groq from settings.json.
  write_file(machine_file(), "{}");
  EXPECT_EQ(effective_ai_provider(state, &given), ProviderKind::Ollama);
}

TEST_F(SettingsStoreTest, ClearingTheActiveModelWritesAndNotifies) {
  write_file(machine_file(), R"({"asr": {"active": "ggml-small.bin"}})");
  AppState state(m_profile.path());
  std::vector<bool> notified;
  ASSERT_TRUE(state.set_settings_notifier([&](bool machine) { notified.push_back(machine); }));
  // A second notifier is refused and the first stays in place; the list filled below comes from
  // the first one.
  EXPECT_FALSE(state.set_settings_notifier([](bool) {}));
  // Called without a callback, it clears asr.active, both in the returned record and on disk.
  const auto updated = update_machine_settings_locked(state);
  ASSERT_TRUE(updated.has_value());
  EXPECT_FALSE(updated->asr.active.has_value());
  EXPECT_FALSE(load_machine_settings(settings_json()).asr.active.has_value());
  ASSERT_TRUE(modify_settings(state, [](Settings& s) { s.user_display_name = "Ana"; }).has_value());
  // One entry per successful write, in order: true for the machine file, false for settings.json.
  EXPECT_EQ(notified, (std::vector<bool>{true, false}));
}

TEST_F(SettingsStoreTest, FailedWriteLeavesTheFileAndDoesNotNotify) {
  write_file(machine_file(), R"({"nerd_mode": true})");
  AppState state(m_profile.path());
  int notified = 0;
  state.set_settings_notifier([&](bool) { ++notified; });
  // Failing the rename stops the write at the point where new content would replace the old, so
  // the existing file must remain complete.
  syncsafe::ScopedFileFaults faults(
      [](syncsafe::FileOp op, const std::filesystem::path&) { return op == syncsafe::FileOp::Rename ? ENOSPC : 0; },
      [](std::uint64_t) {});
  EXPECT_FALSE(modify_machine_settings(state, [](MachineSettings& s) { s.nerd_mode = false; }).has_value());
  // Listeners must not be told of a change that never reached the disk.
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(read_file(machine_file()), R"({"nerd_mode": true})");
}

// Each update is a read, a change and a write. If two updates overlapped, both could read the same
// number and one increment would be lost, so exact totals prove that they run one after the other.
TEST_F(SettingsStoreTest, TwoThreadsUpdatingAtOnceLoseNothing) {
  AppState state(m_profile.path());
  constexpr int ROUNDS = 40;
  auto bump_machine = [&] {
    for (int i = 0; i < ROUNDS; ++i) {
      // The assertion inside the lambda leaves only the lambda, so a failure ends that thread's
      // rounds and not the test function.
      ASSERT_TRUE(modify_machine_settings(state, [](MachineSettings& s) { ++s.asr.whisper.threads; }).has_value());
    }
  };
  auto bump_profile = [&] {
    for (int i = 0; i < ROUNDS; ++i) {
      ASSERT_TRUE(modify_settings(state, [](Settings& s) { ++s.reminder_lead_seconds; }).has_value());
    }
  };
  {
    // A jthread joins when destroyed, so the closing brace of this block waits for all four before
    // the totals are read.
    std::jthread a(bump_machine);
    std::jthread b(bump_machine);
    std::jthread c(bump_profile);
    std::jthread d(bump_profile);
  }
  // Two threads of 40 rounds give 80 here. The reminder starts at its default of 60 and ends at
  // 140.
  EXPECT_EQ(current_machine_settings(state).asr.whisper.threads, 2u * ROUNDS);
  EXPECT_EQ(read_settings_body(state).reminder_lead_seconds, 60u + 2u * ROUNDS);
}

struct MidnightCase {
  const char* name;
  const char* tz;
  std::int64_t t;
  // The first local midnight strictly after t, in Unix seconds.
  std::int64_t expected;
};

class LocalMidnightTest : public ::testing::TestWithParam<MidnightCase> {};

TEST_P(LocalMidnightTest, GivesTheNextLocalMidnight) {
  {
    // The inner block ends this object's lifetime before tzset runs, so the C library rereads the
    // zone as it stands after the case and does not carry this one into later tests. In EastOfUtc,
    // POSIX writes two hours east as -2: t is 02:00 local time, so midnight is 22 hours away,
    // 86400 - 7200 = 79200 seconds later.
    ScopedTimeZone tz(GetParam().tz);
    EXPECT_EQ(local_time_from_unix(GetParam().t), GetParam().expected);
  }
  ::tzset();
}

// 2025-03-04T00:00:00Z is 1741046400.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalMidnightTest,
    ::testing::Values(MidnightCase{"OneSecondBefore", "UTC0", 1741046400 - 1, 1741046400},
                      MidnightCase{"AtMidnightAFullDay", "UTC0", 1741046400, 1741046400 + 86400},
                      MidnightCase{"EastOfUtc", "XYZ-2", 1741046400, 1741046400 + 86400 - 7200},
                      // Three hours west of UTC; clocks jump from 00:00 to 01:00 on
                      // 2025-10-05 (first Sunday of October), so that midnight does not
                      // occur: noon of the day before (15:00Z) gives a day later.
                      MidnightCase{"MidnightSkipped", "XST3XDT,M10.1.0/0,M2.3.0/1", 1759590000, 1759590000 + 86400},
                      // Clocks fall back from 01:00 to 00:00 on 2026-02-15, so midnight
                      // occurs twice: from noon of the day before (14:00Z) the earlier
                      // one counts, 00:00 summer time = 02:00Z.
                      MidnightCase{"MidnightTwice", "XST3XDT,M10.1.0/0,M2.3.0/1", 1771077600, 1771120800}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::foundation
