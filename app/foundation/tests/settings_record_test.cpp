/*
 * Checks how settings text becomes a Settings record and how a record becomes text again, with no
 * profile folder involved. The golden tests pass whole documents through deserialize_settings and
 * render_settings and compare complete output, so member order and spacing count as much as
 * values. Two parameterised suites then pin single rules of the reader: accepted texts each bring
 * their own check, rejected texts bring the exact error message. No version policy applies at this
 * level, so a schema_version of 7 simply reads as 7.
 */
#include "tavik/foundation/settings.h"

#include <gtest/gtest.h>

#include "golden.h"

namespace tavik::foundation {
namespace {

using testing_support::golden;

TEST(SettingsRecord, EmptyObjectIsTheDefaultRecordAndWritesEightMembers) {
  const auto read = deserialize_settings("{}");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, Settings{});
  EXPECT_EQ(render_settings(Settings{}, true), golden("settings_default_expected.json"));
}

TEST(SettingsRecord, KeepsUnknownMembersSortedAndDropsOlderKeysOnWrite) {
  const auto read = deserialize_settings(golden("settings_legacy_input.json"));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  // The older single-machine keys are read into the record ...
  EXPECT_EQ(read->default_mic_source_id, 7u);
  EXPECT_EQ(read->aec_mode_override, AecModeOverride::Never);
  EXPECT_TRUE(read->denoise_enabled);
  EXPECT_EQ(read->debug_level, DebugLevel::Basic);
  EXPECT_EQ(read->ui_zoom, 1.5f);
  EXPECT_TRUE(read->mcp_enabled);
  EXPECT_EQ(read->mcp_port, 80);
  EXPECT_TRUE(read->mcp_allow_write);
  EXPECT_EQ(read->whisper_model_path, "/models/ggml-base.en.bin");
  EXPECT_EQ(read->live_hop_ladder_ms, (std::vector<std::int64_t>{200, 400}));
  // A recognised older key must not also land in extra. Unknown members are written back, so the
  // key would return with the next write.
  EXPECT_FALSE(read->extra.contains("ui_zoom"));
  EXPECT_EQ(read->machines.size(), 2u);
  // ... and never written back; unknown members follow schema_version.
  EXPECT_EQ(render_settings(*read, true), golden("settings_legacy_expected.json"));
  // The written form reads back to the same record minus the older keys.
  const auto again = deserialize_settings(golden("settings_legacy_expected.json"));
  ASSERT_TRUE(again.has_value());
  // Writing the record just read must reproduce the same text, so repeated load and save cycles
  // leave the file's content stable.
  EXPECT_EQ(render_settings(*again, true), golden("settings_legacy_expected.json"));
}

TEST(SettingsRecord, CompactFormHasTheSameMembersWithoutIndentation) {
  // An unset optional is written as null and an empty nav_order as [], while the empty per-machine
  // maps leave no member behind. That is how a default record comes to eight members.
  EXPECT_EQ(render_settings(Settings{}, false),
            "{\"schema_version\":5,\"default_summary_provider\":null,\"default_summary_prompt_id\":null,"
            "\"user_display_name\":null,\"nav_order\":[],\"auto_update_check\":true,\"voice_match_tolerance\":65,"
            "\"reminder_lead_seconds\":60}");
}

struct AcceptCase {
  const char* name;
  std::string text;
  // Runs only after the read has succeeded, so it can inspect the record directly.
  std::function<void(const Settings&)> check;
};

class SettingsAcceptTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(SettingsAcceptTest, Reads) {
  const auto read = deserialize_settings(GetParam().text);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  GetParam().check(*read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsAcceptTest,
    ::testing::Values(
        AcceptCase{"ToleranceAboveHundred", R"({"voice_match_tolerance": 150})",
                   [](const Settings& s) { EXPECT_EQ(s.voice_match_tolerance, 150); }},
        AcceptCase{"NewerSchemaReadAsItStands", R"({"schema_version": 7})",
                   [](const Settings& s) { EXPECT_EQ(s.schema_version, 7u); }},
        AcceptCase{"ProviderNullIsUnset", R"({"default_summary_provider": null})",
                   [](const Settings& s) { EXPECT_FALSE(s.default_summary_provider.has_value()); }},
        AcceptCase{"ProviderObjectForm", R"({"default_summary_provider": {"ollama": null}})",
                   [](const Settings& s) { EXPECT_EQ(s.default_summary_provider, ProviderKind::Ollama); }},
        AcceptCase{"AecNullIsUnset", R"({"aec_mode_override": null})",
                   [](const Settings& s) { EXPECT_FALSE(s.aec_mode_override.has_value()); }},
        AcceptCase{"EmptyMachinesOmitted", R"({"machines": {}, "live_captions_by_machine": {}})",
                   [](const Settings& s) {
                     EXPECT_TRUE(s.machines.empty());
                     // An empty map that was read in is dropped again on output, so npos is the
                     // expected answer.
                     EXPECT_EQ(render_settings(s, false)->find("machines"), std::string::npos);
                   }},
        AcceptCase{"KeyInOtherCaseIsUnknown", R"({"NAV_ORDER": ["a"]})",
                   [](const Settings& s) {
                     EXPECT_TRUE(s.nav_order.empty());
                     // Keys are matched with their case, so this one is preserved as an unknown
                     // member instead of filling nav_order.
                     EXPECT_TRUE(s.extra.contains("NAV_ORDER"));
                   }},
        AcceptCase{"EscapedKeyIsRecognised", R"({"nav\u005forder": ["a"]})",
                   [](const Settings& s) { EXPECT_EQ(s.nav_order, std::vector<std::string>{"a"}); }},
        AcceptCase{"RepeatedUnknownKeepsLater", R"({"x": 1, "x": 2})",
                   [](const Settings& s) { EXPECT_EQ(s.extra.at("x"), json::Value(2)); }},
        AcceptCase{"RepeatedHostKeepsLater", R"({"machines": {"h": {"mcp_port": 1}, "h": {"mcp_port": 2}}})",
                   [](const Settings& s) { EXPECT_EQ(s.machines.at("h").mcp_port, 2); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
  const char* name;
  std::string text;
  // The complete message including position; a change in wording or column counting fails the
  // case.
  std::string error;
};

class SettingsRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(SettingsRejectTest, FailsTheWholeRead) {
  const auto read = deserialize_settings(GetParam().text);
  // Must stop the test here, because error() is only meaningful when the read failed.
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().to_string(), GetParam().error);
}

// Columns count from 1 and point at the last character consumed. In ToleranceOutOfRange the brace
// is column 1, the quoted key fills 2 to 24, colon and space are 25 and 26, and 256 fills 27 to
// 29, hence column 29. A duplicate key is reported at the closing quote of its second occurrence,
// column 46, before its value is read. The top-level array is refused before anything is consumed,
// which gives column 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRejectTest,
    ::testing::Values(
        RejectCase{"DuplicateKnownKey", R"({"user_display_name": "a", "user_display_name": "b"})",
                   "duplicate field `user_display_name` at line 1 column 46"},
        RejectCase{"ToleranceOutOfRange", R"({"voice_match_tolerance": 256})",
                   "invalid value: integer `256`, expected u8 at line 1 column 29"},
        RejectCase{"UnknownProvider", R"({"default_summary_provider": "mistral"})",
                   "unknown variant `mistral`, expected one of `groq`, `openai`, `anthropic`, `lm_studio`, "
                   "`ollama`, `tavik_gateway`, `local` at line 1 column 38"},
        RejectCase{"NavOrderNull", R"({"nav_order": null})",
                   "invalid type: null, expected a sequence at line 1 column 18"},
        RejectCase{"NegativeSchema", R"({"schema_version": -1})",
                   "invalid value: integer `-1`, expected u32 at line 1 column 21"},
        RejectCase{"FractionalSchema", R"({"schema_version": 1.5})",
                   "invalid type: floating point `1.5`, expected u32 at line 1 column 22"},
        RejectCase{"TopLevelArray", "[]", "invalid type: sequence, expected struct Settings at line 1 column 0"},
        RejectCase{"DebugNameAsAecMode", R"({"aec_mode_override": "off"})",
                   "unknown variant `off`, expected one of `auto`, `always`, `never` at line 1 column 27"},
        RejectCase{"MachinesEntryNotAnObject", R"({"machines": {"h": 1}})",
                   "invalid type: integer `1`, expected struct MachineSettings at line 1 column 20"},
        RejectCase{"Truncated", R"({"nav_order": [)", "EOF while parsing a list at line 1 column 15"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::foundation
