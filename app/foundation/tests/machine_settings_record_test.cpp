/*
 * Pins how the machine settings are read from JSON and written back: defaults for absent members,
 * unknown members kept or dropped, the order of output and the exact text of errors. Most tests
 * read a text with deserialize_machine_settings, look at the record, and search what
 * serialize_machine_settings writes. One table holds texts that must be accepted, each with its
 * own check, and another holds texts that must be refused, each with its full message. The golden
 * files hold the indented form, so a changed default or member order has to be changed there too.
 */
#include "tavik/foundation/machine_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "golden.h"
#include "tavik/foundation/settings_json.h"
#include "tavik/json/json.h"

namespace tavik::foundation {
namespace {

using testing_support::golden;

// The indented form, as stored in the golden files.
std::string pretty(const MachineSettings& settings) { return *serialize_machine_settings(settings, true); }
// The form without spaces, so a test can find a member together with its neighbours as one
// substring.
std::string compact(const MachineSettings& settings) { return *serialize_machine_settings(settings, false); }

// Every member may be absent. The golden file pins the defaults as they are written, so a changed
// default shows up here even though both sides of the first comparison would move together.
TEST(MachineSettingsRecord, EmptyObjectIsTheDefaultRecord) {
  const auto read = deserialize_machine_settings("{}");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, MachineSettings{});
  EXPECT_EQ(pretty(MachineSettings{}), golden("machine_settings_default_expected.json"));
}

TEST(MachineSettingsRecord, EveryMemberAndKeptUnknownsRoundTrip) {
  const auto read = deserialize_machine_settings(golden("machine_settings_full_input.json"));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->debug_level, DebugLevel::Full);
  // A negative step is accepted and kept as it is.
  EXPECT_EQ(read->asr.whisper.hop_ladder_ms, (std::vector<std::int64_t>{-100, 250}));
  EXPECT_EQ(read->ai_provider, AiProviderChoice(ProviderKind::LmStudio));
  // A null hotkey stays empty; an absent one would get the default, Control+Alt+R.
  EXPECT_FALSE(read->record_hotkey.has_value());
  EXPECT_EQ(read->meeting_prompt.snooze_until, -1);
  // The record keeps the older keys among its unknown members; folding them
  // in is the store's work.
  EXPECT_TRUE(read->extra.contains("whisper_model_path"));
  EXPECT_EQ(pretty(*read), golden("machine_settings_full_expected.json"));
  // Reading the written form back must give an equal record, which shows that writing loses
  // nothing the record holds, the unknown members included.
  const auto again = deserialize_machine_settings(golden("machine_settings_full_expected.json"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *read);
}

struct ProviderCase {
  const char* name;
  std::string text;
  // Three states that must stay apart: no choice made, explicitly none, and a named provider.
  AiProviderChoice expected;
  std::string written;  // the compact form's ai_provider member, or "" when absent
};

class AiProviderTest : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(AiProviderTest, HasThreeStates) {
  const auto read = deserialize_machine_settings(GetParam().text);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->ai_provider, GetParam().expected);
  // Writing back shows that the state survives a round trip: none is written as null, while unset
  // leaves the member out.
  const std::string text = compact(*read);
  if (GetParam().written.empty()) {
    EXPECT_EQ(text.find("ai_provider"), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find(GetParam().written), std::string::npos) << text;
  }
}

// A provider name that is not known reads as unset, and its text does not appear in the output. An
// unknown debug_level, by contrast, fails the whole read.
INSTANTIATE_TEST_SUITE_P(
    Cases, AiProviderTest,
    ::testing::Values(ProviderCase{"Absent", "{}", AI_PROVIDER_UNSET, ""},
                      ProviderCase{"Null", R"({"ai_provider": null})", AI_PROVIDER_NONE, R"("ai_provider":null)"},
                      ProviderCase{"Kind", R"({"ai_provider": "tavik_gateway"})",
                                   AiProviderChoice(ProviderKind::TavikGateway), R"("ai_provider":"tavik_gateway")"},
                      ProviderCase{"UnknownNameIsUnset", R"({"ai_provider": "mistral"})", AI_PROVIDER_UNSET, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MachineSettingsRecord, KeptProviderTextIsWrittenOnlyWhileTheFieldIsUnset) {
  MachineSettings settings;
  // Both entries are put in by hand under names that the record has fields for, to see which side
  // wins when it is written. The provider's field is still unset and leaves its name free;
  // debug_level is written from its own field, so the kept text gives way.
  settings.extra.insert_or_assign("ai_provider", json::Value("mistral"));
  settings.extra.insert_or_assign("debug_level", json::Value("loud"));
  // The closing brace is part of the search, so the kept text has to be the last member, after
  // meeting_prompt.
  EXPECT_NE(compact(settings).find(R"("meeting_prompt":{"enabled":true,"snooze_until":null,"stop_enabled":true},"ai_provider":"mistral"})"),
            std::string::npos)
      << compact(settings);
  EXPECT_EQ(compact(settings).find("loud"), std::string::npos);

  // Once the field is set it is written in its usual place and the kept text is left out. With
  // both, the name would appear twice, and the reader refuses duplicates.
  settings.ai_provider = AiProviderChoice(ProviderKind::Groq);
  const std::string text = compact(settings);
  EXPECT_EQ(text.find("mistral"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("ai_provider":"groq")"), std::string::npos) << text;
  // Every output reads back: no member name appears twice.
  EXPECT_TRUE(deserialize_machine_settings(text).has_value());
}

struct MachineAcceptCase {
  const char* name;
  std::string text;
  // Looks at the members its case is about, so a row need not spell out a whole record.
  std::function<void(const MachineSettings&)> check;
};

class MachineAcceptTest : public ::testing::TestWithParam<MachineAcceptCase> {};

TEST_P(MachineAcceptTest, Reads) {
  const auto read = deserialize_machine_settings(GetParam().text);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  GetParam().check(*read);
}

// Null and absent differ for the hotkey: null clears it and absent gives the default. An integer
// is accepted where a float is expected, so a zoom of 2 reads as 2.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineAcceptTest,
    ::testing::Values(
        MachineAcceptCase{"HotkeyNullStaysNull", R"({"record_hotkey": null})",
                          [](const MachineSettings& s) { EXPECT_FALSE(s.record_hotkey.has_value()); }},
        MachineAcceptCase{"HotkeyAbsentGetsDefault", "{}",
                          [](const MachineSettings& s) { EXPECT_EQ(s.record_hotkey, "Control+Alt+R"); }},
        MachineAcceptCase{"MinimizeNull", R"({"minimize_on_close": null})",
                          [](const MachineSettings& s) { EXPECT_FALSE(s.minimize_on_close.has_value()); }},
        MachineAcceptCase{"ZoomInteger", R"({"ui_zoom": 2})",
                          [](const MachineSettings& s) { EXPECT_EQ(s.ui_zoom, 2.0f); }},
        MachineAcceptCase{"EmptyAsr", R"({"asr": {}})",
                          [](const MachineSettings& s) { EXPECT_EQ(s.asr, AsrSettings{}); }},
        MachineAcceptCase{"EmptyWhisper", R"({"asr": {"whisper": {}}})",
                          [](const MachineSettings& s) {
                            // Defaults fill in member by member at each level, so an empty inner
                            // object gives the same values as leaving it out.
                            EXPECT_EQ(s.asr.whisper.window_cap_s, 30u);
                            EXPECT_EQ(s.asr.whisper.threads, 0u);
                          }},
        MachineAcceptCase{"EmptyMeetingPrompt", R"({"meeting_prompt": {}})",
                          [](const MachineSettings& s) { EXPECT_EQ(s.meeting_prompt, MeetingPrompt{}); }},
        MachineAcceptCase{"ShortWhisperArray", R"({"asr": {"whisper": ["en"]}})",
                          [](const MachineSettings& s) {
                            // A structure may also be given as an array, its elements taken in
                            // member order. One element sets the language, and the members after
                            // it keep their defaults.
                            EXPECT_EQ(s.asr.whisper.language, "en");
                            EXPECT_EQ(s.asr.whisper.window_cap_s, 30u);
                          }},
        MachineAcceptCase{"MeetingPromptArray", R"({"meeting_prompt": [false, 5]})",
                          [](const MachineSettings& s) {
                            // The two elements go to enabled and snooze_until; stop_enabled has no
                            // element and stays true.
                            EXPECT_FALSE(s.meeting_prompt.enabled);
                            EXPECT_EQ(s.meeting_prompt.snooze_until, 5);
                            EXPECT_TRUE(s.meeting_prompt.stop_enabled);
                          }},
        MachineAcceptCase{"UnknownInWhisperDropped", R"({"asr": {"whisper": {"beam": 5}}})",
                          [](const MachineSettings& s) { EXPECT_EQ(compact(s).find("beam"), std::string::npos); }},
        MachineAcceptCase{"UnknownInAsrKeptAfterWhisper", R"({"asr": {"note": 1}})",
                          [](const MachineSettings& s) {
                            // Unknown members of asr are kept and written after whisper, whereas
                            // those inside whisper are dropped, as the case above shows.
                            EXPECT_NE(compact(s).find(R"("hop_ladder_ms":null},"note":1})"), std::string::npos)
                                << compact(s);
                          }},
        MachineAcceptCase{
            "OtherCaseMemberIsUnknown", R"({"MCP_PORT": 1, "B": 2, "A": 3})",
            [](const MachineSettings& s) {
              // Names are matched with their case, so MCP_PORT does not set the port, which keeps
              // its default.
              EXPECT_EQ(s.mcp_port, 32479);
              // Unknown members follow the known ones, sorted by name: MCP_PORT, B, A in the input
              // come out as A, B, MCP_PORT.
              EXPECT_NE(compact(s).find(R"("stop_enabled":true},"A":3,"B":2,"MCP_PORT":1})"), std::string::npos)
                  << compact(s);
            }},
        MachineAcceptCase{"NonFiniteZoomWrittenAsNull", "{}",
                          [](const MachineSettings& s) {
                            // The check is given a const record, so the value is set on a copy.
                            MachineSettings copy = s;
                            // JSON has no way to write infinity, so no input text could produce
                            // this value, and the writer has to put null in its place.
                            copy.ui_zoom = std::numeric_limits<float>::infinity();
                            EXPECT_NE(compact(copy).find(R"("ui_zoom":null)"), std::string::npos);
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

struct MachineRejectCase {
  const char* name;
  std::string text;
  // The whole message, position included. Columns count from one and usually point at the last
  // character read.
  std::string error;
};

class MachineRejectTest : public ::testing::TestWithParam<MachineRejectCase> {};

// One bad member fails the whole read; the caller gets no partly filled record.
TEST_P(MachineRejectTest, FailsTheWholeRead) {
  const auto read = deserialize_machine_settings(GetParam().text);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().to_string(), GetParam().error);
}

// In the port case the digits of 70000 fill columns 14 to 18, and the error names 18. A duplicate
// is reported at the end of its second name, before that value is read: column 31 is the closing
// quote of the second nerd_mode. The top-level array is refused at column 0, before anything is
// consumed. Null is refused for asr, meeting_prompt and appearance, although ai_provider accepts
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineRejectTest,
    ::testing::Values(
        MachineRejectCase{"PortOutOfRange", R"({"mcp_port": 70000})",
                          "invalid value: integer `70000`, expected u16 at line 1 column 18"},
        MachineRejectCase{"NegativeWindowCap", R"({"asr": {"whisper": {"window_cap_s": -1}}})",
                          "invalid value: integer `-1`, expected u32 at line 1 column 39"},
        MachineRejectCase{"UnknownDebugLevel", R"({"debug_level": "loud"})",
                          "unknown variant `loud`, expected one of `off`, `basic`, `full` at line 1 column 22"},
        MachineRejectCase{"CapitalisedAecMode", R"({"aec_mode_override": "Auto"})",
                          "unknown variant `Auto`, expected one of `auto`, `always`, `never` at line 1 column 28"},
        MachineRejectCase{"ProviderNumber", R"({"ai_provider": 3})",
                          "invalid type: integer `3`, expected a provider name or null at line 1 column 17"},
        MachineRejectCase{"AsrNull", R"({"asr": null})",
                          "invalid type: null, expected struct AsrSettings at line 1 column 12"},
        MachineRejectCase{"MeetingPromptNull", R"({"meeting_prompt": null})",
                          "invalid type: null, expected struct MeetingPrompt at line 1 column 23"},
        MachineRejectCase{"AppearanceNull", R"({"appearance": null})",
                          "invalid type: null, expected a string at line 1 column 19"},
        MachineRejectCase{"DuplicateTopLevel", R"({"nerd_mode": true, "nerd_mode": false})",
                          "duplicate field `nerd_mode` at line 1 column 31"},
        MachineRejectCase{"DuplicateInWhisper", R"({"asr": {"whisper": {"threads": 1, "threads": 2}}})",
                          "duplicate field `threads` at line 1 column 44"},
        MachineRejectCase{"DuplicateInPrompt", R"({"meeting_prompt": {"enabled": true, "enabled": true}})",
                          "duplicate field `enabled` at line 1 column 46"},
        MachineRejectCase{"SurplusArrayElement", R"({"meeting_prompt": [true, null, true, 1]})",
                          "trailing characters at line 1 column 39"},
        MachineRejectCase{"TrailingComma", R"({"nerd_mode": true,})", "trailing comma at line 1 column 20"},
        MachineRejectCase{"TopLevelArray", "[]",
                          "invalid type: sequence, expected struct MachineSettings at line 1 column 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The vault's machine label is the program's own: a record that still
// names one (an older version's file, a hand edit, the page) is read
// without it, whatever its value, and never writes it back.
TEST(MachineSettingsRecord, AStoredVaultMachineLabelIsReadWithoutIt) {
  // A string, null and an object: the label is dropped without regard to the type of its value, so
  // none of them may fail the read.
  for (const std::string_view text :
       {R"({"vault_machine_label":"other-machine-la:","nerd_mode":true})", R"({"vault_machine_label":null,"nerd_mode":true})",
        R"({"vault_machine_label":{"x":1},"nerd_mode":true})"}) {
    const auto read = deserialize_machine_settings(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().to_string();
    // The member after the label is still read, so its value was skipped completely, the nested
    // object included.
    EXPECT_TRUE(read->nerd_mode) << text;
    // The label must not land among the unknown members either, because those are written back.
    EXPECT_TRUE(read->extra.empty()) << text;
    EXPECT_EQ(compact(*read).find("vault_machine_label"), std::string::npos) << text;
    // The same text by the second route, parsed to a generic value first and converted from there.
    // Both routes have to drop the label.
    const auto value = json::read<json::Value>(text);
    ASSERT_TRUE(value.has_value());
    const auto from_value = json::from_value<MachineSettings>(*value);
    ASSERT_TRUE(from_value.has_value()) << text;
    EXPECT_TRUE(from_value->extra.empty()) << text;
  }
}

}  // namespace
}  // namespace tavik::foundation
