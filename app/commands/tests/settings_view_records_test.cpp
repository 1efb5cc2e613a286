// The settings values as the page receives them: exact compact text.

#include "tavik/commands/settings_view_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tavik::commands {
namespace {

// Compares the JSON text of the machine settings event and of the whole settings view with exact
// strings, so member order, spacing and number form all count. The text of a default machine
// record is the common base: helpers and tests copy it, splice in or replace single members, and
// wrap it in an event or in the machines map. Because the splices search for literal pieces of
// this text, a change to its members or their order has to be carried into the search strings and
// lengths used further down.
const std::string DEFAULT_MACHINE =
    R"({"default_mic_key":null,"default_mic_source_id":null,"aec_mode_override":"auto","show_live_captions":true,)"
    R"("denoise_enabled":false,"live_speaker_names":true,"debug_level":"off",)"
    R"("asr":{"active":null,"whisper":{"language":null,"window_cap_s":30,"threads":0,"hop_ladder_ms":null}},)"
    R"("ui_zoom":1.0,"css_theme":null,"appearance":"system","show_tray_icon":true,"minimize_on_close":null,)"
    R"("mcp_enabled":false,"mcp_port":32479,"mcp_allow_write":false,"nerd_mode":false,)"
    R"("record_hotkey":"Control+Alt+R","meeting_prompt":{"enabled":true,"snooze_until":null,"stop_enabled":true}})";

// Members not set here keep their defaults, so TUNED_MACHINE shows tuned and default values side
// by side. The two must be changed together.
foundation::MachineSettings tuned_machine() {
  foundation::MachineSettings settings;
  settings.default_mic_key = "usb-mic";
  settings.default_mic_source_id = 7;
  settings.aec_mode_override = foundation::AecModeOverride::Never;
  settings.debug_level = foundation::DebugLevel::Full;
  settings.asr.active = "whisper-base";
  settings.asr.whisper.hop_ladder_ms = std::vector<std::int64_t>{-1, 500};
  settings.asr.extra.insert_or_assign("beam", json::Value(5));
  // A set choice of none is written as "ai_provider":null, while a member that was never set is
  // left out of the text.
  settings.ai_provider = foundation::AI_PROVIDER_NONE;
  // 1.25 is exact in binary, so the float has one obvious decimal text and no rounding digits can
  // appear.
  settings.ui_zoom = 1.25f;
  // The default is null, so false here is a third state and must not be written like an unset
  // value.
  settings.minimize_on_close = false;
  settings.meeting_prompt.snooze_until = 1704099600;
  // Inserted out of order on purpose of the check: zeta goes in before Alpha and b before a, yet
  // the text has Alpha, zeta and a, b, since capital letters have lower byte values than small
  // ones.
  settings.extra.insert_or_assign("zeta", json::Value(json::Object{{"b", json::Value(2)}, {"a", json::Value(1)}}));
  settings.extra.insert_or_assign("Alpha", json::Value("x"));
  return settings;
}

// Unknown keys come after the known members of their own record: beam closes the asr object, while
// Alpha and zeta close the machine object.
const std::string TUNED_MACHINE =
    R"({"default_mic_key":"usb-mic","default_mic_source_id":7,"aec_mode_override":"never","show_live_captions":true,)"
    R"("denoise_enabled":false,"live_speaker_names":true,"debug_level":"full",)"
    R"("asr":{"active":"whisper-base","whisper":{"language":null,"window_cap_s":30,"threads":0,"hop_ladder_ms":[-1,500]},"beam":5},)"
    R"("ai_provider":null,"ui_zoom":1.25,"css_theme":null,"appearance":"system","show_tray_icon":true,)"
    R"("minimize_on_close":false,"mcp_enabled":false,"mcp_port":32479,"mcp_allow_write":false,"nerd_mode":false,)"
    R"("record_hotkey":"Control+Alt+R","meeting_prompt":{"enabled":true,"snooze_until":1704099600,"stop_enabled":true},)"
    R"("Alpha":"x","zeta":{"a":1,"b":2}})";

struct EventCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  std::string name;
  MachineSettingsEvent event;
  std::string text;
};

class MachineSettingsEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(MachineSettingsEvents, CarryTheMachineNameAndItsSettings) {
  EXPECT_EQ(serialize_machine_settings_event(GetParam().event), GetParam().text);
}

foundation::MachineSettings with_provider(foundation::AiProviderChoice choice) {
  foundation::MachineSettings settings;
  settings.ai_provider = choice;
  return settings;
}

// The insertion goes in front of ui_zoom, the place where ai_provider is written, and must bring
// its own trailing comma. If the search text were gone from the base, find would give npos and
// insert would throw.
std::string default_with(std::string_view insertion) {
  std::string text = DEFAULT_MACHINE;
  text.insert(text.find(R"("ui_zoom")"), insertion);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    SettingsViewRecords, MachineSettingsEvents,
    ::testing::Values(
        EventCase{"ProviderUnset", {"unknown-machine", foundation::MachineSettings{}},
                  R"({"machine":"unknown-machine","settings":)" + DEFAULT_MACHINE + "}"},
        EventCase{"ProviderNone", {"DESKTOP-1", with_provider(foundation::AI_PROVIDER_NONE)},
                  R"({"machine":"DESKTOP-1","settings":)" + default_with(R"("ai_provider":null,)") + "}"},
        EventCase{"ProviderChosen",
                  {"desk", with_provider(foundation::AiProviderChoice(foundation::ProviderKind::LmStudio))},
                  R"({"machine":"desk","settings":)" + default_with(R"("ai_provider":"lm_studio",)") + "}"},
        EventCase{"KeptKeysAndTunedValues", {"Büro", tuned_machine()},
                  R"({"machine":"Büro","settings":)" + TUNED_MACHINE + "}"}),
    [](const auto& info) { return info.param.name; });

// Empty machines and live_captions_by_machine maps are left out altogether, which is why
// reminder_lead_seconds ends the text.
TEST(SettingsView, EndsWithTheReminderLeadWhenNoMachineIsStored) {
  EXPECT_EQ(serialize_settings_view(foundation::Settings{}),
            R"({"schema_version":5,"default_summary_provider":null,"default_summary_prompt_id":null,)"
            R"("user_display_name":null,"nav_order":[],"auto_update_check":true,"voice_match_tolerance":65,)"
            R"("reminder_lead_seconds":60})");
}

// At the top level the unknown keys follow schema_version directly, unlike in a machine record,
// where they come last.
TEST(SettingsView, PutsKeptKeysAfterTheVersionAndMapsInByteOrder) {
  foundation::Settings settings;
  settings.extra.insert_or_assign("zz_new", json::Value(true));
  settings.extra.insert_or_assign("Aa_new", json::Value(json::Array{json::Value(1)}));
  settings.default_summary_provider = foundation::ProviderKind::TavikGateway;
  settings.nav_order = {"library", "home"};
  settings.voice_match_tolerance = 255;
  // This is 2^64 - 1. A detour through a double would round it to 18446744073709551616, so the
  // exact digits show that it stays an integer.
  settings.reminder_lead_seconds = 18446744073709551615u;
  // Names that differ only in case are two machines, and B-host is written first because of its
  // lower first byte.
  settings.machines.emplace("b-host", foundation::MachineSettings{});
  settings.machines.emplace("B-host", foundation::MachineSettings{});
  settings.live_captions_by_machine.insert_or_assign("b-host", json::Value(false));
  settings.live_captions_by_machine.insert_or_assign("A-host", json::Value(json::Object{{"y", json::Value(1)}, {"x", json::Value(2)}}));
  EXPECT_EQ(serialize_settings_view(settings),
            R"({"schema_version":5,"Aa_new":[1],"zz_new":true,"default_summary_provider":"tavik_gateway",)"
            R"("default_summary_prompt_id":null,"user_display_name":null,"nav_order":["library","home"],)"
            R"("auto_update_check":true,"voice_match_tolerance":255,"reminder_lead_seconds":18446744073709551615,)"
            R"("machines":{"B-host":)" + DEFAULT_MACHINE + R"(,"b-host":)" + DEFAULT_MACHINE + R"(},)"
            R"("live_captions_by_machine":{"A-host":{"x":2,"y":1},"b-host":false}})");
}

// JSON has no number for NaN or infinity, so both are written as null and share one expected text.
TEST(SettingsView, AZoomThatIsNotANumberIsNull) {
  foundation::MachineSettings settings;
  settings.ui_zoom = std::numeric_limits<float>::quiet_NaN();
  const std::string text = R"({"machine":"m","settings":)" + DEFAULT_MACHINE + "}";
  std::string expected = text;
  // 13 is the length of "ui_zoom":1.0 with its quotes: 9 for the name, 1 for the colon, 3 for the
  // number.
  expected.replace(expected.find(R"("ui_zoom":1.0)"), 13, R"("ui_zoom":null)");
  EXPECT_EQ(serialize_machine_settings_event({"m", settings}), expected);
  settings.ui_zoom = std::numeric_limits<float>::infinity();
  EXPECT_EQ(serialize_machine_settings_event({"m", settings}), expected);
}

TEST(SettingsView, KeysOfANewerVersionComeBackFromTheStoredFileInPlace) {
  // A settings.json a newer version wrote: unknown keys at the top, in a
  // machine record and in its asr record.
  const std::string stored = R"({
  "schema_version": 5,
  "default_summary_provider": "ollama",
  "theme_v9": {"b": [1, 2], "a": null},
  "nav_order": [],
  "machines": {
    "desk": {
      "asr": {"active": null, "whisper": {"threads": 4}, "engine_v9": "x"},
      "ai_provider": "groq",
      "mcp_port": 4000,
      "hotkeys_v9": ["F9"]
    }
  }
})";
  const auto settings = foundation::deserialize_settings(stored);
  ASSERT_TRUE(settings) << settings.error().to_string();
  std::string machine = DEFAULT_MACHINE;
  machine.replace(machine.find(R"("threads":0)"), 11, R"("threads":4)");
  // The 22 characters include both closing braces. The first ends whisper and the second ends asr,
  // so engine_v9 has to go between them.
  machine.replace(machine.find(R"("hop_ladder_ms":null}})"), 22, R"("hop_ladder_ms":null},"engine_v9":"x"})");
  // A length of 0 replaces nothing and makes this a plain insertion before ui_zoom.
  machine.replace(machine.find(R"("ui_zoom")"), 0, R"("ai_provider":"groq",)");
  machine.replace(machine.find(R"("mcp_port":32479)"), 16, R"("mcp_port":4000)");
  // The last character is the record's closing brace, so the new member goes just before it and
  // brings a leading comma.
  machine.insert(machine.size() - 1, R"(,"hotkeys_v9":["F9"])");
  // theme_v9 moves from behind default_summary_provider to right after the version, and its own
  // members come out sorted. Members absent from the stored text, such as voice_match_tolerance,
  // appear with their defaults.
  EXPECT_EQ(serialize_settings_view(*settings),
            R"({"schema_version":5,"theme_v9":{"a":null,"b":[1,2]},"default_summary_provider":"ollama",)"
            R"("default_summary_prompt_id":null,"user_display_name":null,"nav_order":[],"auto_update_check":true,)"
            R"("voice_match_tolerance":65,"reminder_lead_seconds":60,"machines":{"desk":)" +
                machine + "}}");
}

}  // namespace
}  // namespace tavik::commands
