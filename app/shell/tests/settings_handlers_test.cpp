// The settings commands through the dispatcher: the page's JSON in, the
// answer text and the files out, and the change events the notifier sends.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include "app_command_fixture.h"
#include "tavik/commands/settings_commands.h"
#include "tavik/foundation/machine.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/platform/host_name.h"
#include "tavik/shell/shell_listeners.h"

namespace tavik::shell {
namespace {

using audio_engine::CaptureSource;
using audio_engine::DeviceKey;
using audio_engine::SourceKind;
using testing::err;
using testing::err_text;
using testing::slurp;

// Compared as plain text, so member order and spacing count too. A new member or a changed default
// in the record has to be carried over here and into the longer literals of the patch tests below.
const std::string DEFAULT_SETTINGS =
    R"({"schema_version":5,"default_summary_provider":null,"default_summary_prompt_id":null,)"
    R"("user_display_name":null,"nav_order":[],"auto_update_check":true,"voice_match_tolerance":65,)"
    R"("reminder_lead_seconds":60})";

// One string serves as both the device key and the node name, so a test that looks for the stored
// key and one that looks for `node_name` use the same text.
CaptureSource source(std::string key, std::uint32_t id, SourceKind kind, std::string description) {
  CaptureSource s;
  s.key = DeviceKey{key};
  s.node_name = key;
  s.description = std::move(description);
  s.id = id;
  s.kind = kind;
  return s;
}

// Replaces the host's source lister, tray switch and hotkey registration with fakes that the
// members below steer and record. Commands still run through the dispatcher and still write real
// files, so a test can compare the answer, the stored file and the calls that reached the host.
class SettingsCommands : public testing::AppCommandTest {
 protected:
  SettingsCommands() {
    // The resolved microphone is reached through free functions, not through the fixture, so it
    // would carry over from one test to the next. It is emptied both here and in the destructor.
    commands::clear_resolved_default_mic();
    // The fake reads the members when it is called, so a test can change the devices or switch on
    // the failure after the host was set up. A listing that fails is counted as well, because the
    // count goes up before the failure is decided.
    m_host->list_sources = [this]() -> audio_engine::AudioResult<std::vector<CaptureSource>> {
      // `SettingsEvents` hands this same function to the notifier, whose events arrive while the
      // test waits on a condition variable, so the list is not left to the test's own thread
      // alone.
      std::lock_guard lock(m_devices_mutex);
      ++m_listings;
      if (m_devices_fail) return std::unexpected(audio_engine::AudioError::pipewire("connection refused"));
      return m_devices;
    };
    // The call is recorded before the failure is decided, so `m_calls` shows the attempt even when
    // the tray refuses.
    m_host->machine_settings.set_tray_enabled = [this](bool on) -> std::expected<void, std::string> {
      m_calls.push_back(on ? "tray on" : "tray off");
      if (m_tray_fails) return std::unexpected(std::string("no status notifier"));
      return {};
    };
    // No hotkey is recorded as "hotkey none" and succeeds. Only the combination in
    // `m_taken_hotkey` is refused, so putting an earlier hotkey back works right after a refusal.
    m_host->machine_settings.register_record_hotkey =
        [this](const std::optional<std::string>& hotkey) -> std::expected<void, foundation::AppError> {
      m_calls.push_back("hotkey " + hotkey.value_or("none"));
      if (hotkey && *hotkey == m_taken_hotkey) {
        return std::unexpected(
            foundation::AppError::config("Another app already uses " + *hotkey + ". Pick a different combination."));
      }
      return {};
    };
  }
  ~SettingsCommands() override { commands::clear_resolved_default_mic(); }

  // Replaces the whole list but leaves the resolved microphone as it is. A test that plays an
  // unplugged device must also call `clear_resolved_default_mic`, or the cached number would still
  // be answered.
  void set_devices(std::vector<CaptureSource> devices) {
    std::lock_guard lock(m_devices_mutex);
    m_devices = std::move(devices);
  }

  // The raw text shows what the parsed record cannot, such as a member written out as null or the
  // order of members. The file has a space after each colon while the command answers have none,
  // so search strings for the two differ.
  std::string machine_file() const { return slurp(foundation::machine_settings_path(m_state->settings_json())); }
  // Loads from disk on each call, so a record fetched before an update does not show that update.
  foundation::MachineSettings machine() const { return foundation::load_machine_settings(m_state->settings_json()); }

  std::mutex m_devices_mutex;
  std::vector<CaptureSource> m_devices;
  bool m_devices_fail = false;
  int m_listings = 0;
  bool m_tray_fails = false;
  // Differs from Control+Alt+R, the hotkey a new profile holds, so a refusal needs a patch that
  // asks for this one.
  std::string m_taken_hotkey = "Control+Alt+T";
  // Tray and hotkey calls share one list, so comparing the whole list also proves that no other
  // call was made and in which order they came.
  std::vector<std::string> m_calls;
};

TEST_F(SettingsCommands, ReadSettingsAnswersTheDefaultsOfANewProfile) {
  EXPECT_EQ(call("read_settings"), "{\"ok\":" + DEFAULT_SETTINGS + "}");
}

// `name` becomes part of the test's name, so it has to be unique in the table and made of letters,
// digits or underscores.
struct SettingsPatchCase {
  std::string name;
  std::string patch;
  std::string expected;  // the answer's record, or the invalid-args detail
  bool rejected = false;
};

// The parameter comes in through a subclass, which leaves `SettingsCommands` itself usable for the
// tests without a parameter.
class SettingsPatches : public SettingsCommands, public ::testing::WithParamInterface<SettingsPatchCase> {};

TEST_P(SettingsPatches, ApplyAsTheTableSaysOrRejectTheWholeCall) {
  const SettingsPatchCase& c = GetParam();
  // The name and the order are first moved away from their defaults. On a new profile a patch that
  // clears the name and one that leaves it alone would both answer null, and the table could not
  // tell them apart.
  ASSERT_EQ(call("update_settings", R"({"patch":{"user_display_name":"Ada","nav_order":["b","a"]}})"),
            "{\"ok\":" +
                std::string(R"({"schema_version":5,"default_summary_provider":null,"default_summary_prompt_id":null,)"
                            R"("user_display_name":"Ada","nav_order":["b","a"],"auto_update_check":true,)"
                            R"("voice_match_tolerance":65,"reminder_lead_seconds":60})") +
                "}");
  // Taken after the seeding call, so the comparison below is with a file that exists and has
  // content.
  const std::string before = slurp(m_state->settings_json());
  const std::string answer = call("update_settings", "{\"patch\":" + c.patch + "}");
  if (c.rejected) {
    EXPECT_EQ(answer, err_text("invalid args `patch` for command `update_settings`: " + c.expected));
    EXPECT_EQ(slurp(m_state->settings_json()), before) << "a rejected patch must not touch settings.json";
  } else {
    EXPECT_EQ(answer, "{\"ok\":" + c.expected + "}");
    // A second command has to give the same text, which shows that the patched record was stored
    // and not just echoed in the answer.
    EXPECT_EQ(call("read_settings"), answer);
  }
}

// The record as the seeding call leaves it. Cases that must change nothing expect exactly this
// text.
const std::string ADA = R"({"schema_version":5,"default_summary_provider":null,"default_summary_prompt_id":null,)"
                        R"("user_display_name":"Ada","nav_order":["b","a"],"auto_update_check":true,)"
                        R"("voice_match_tolerance":65,"reminder_lead_seconds":60})";

// Null means different things by member: it clears `user_display_name` but leaves `nav_order` and
// `auto_update_check` as they were, while an empty name is stored as an empty string. The
// tolerance is a u8, so 255 is accepted as the highest value, and 300, -1 and 2.5 are rejected,
// each with its own wording. `reminder_lead_seconds` is part of the record but not of the patch,
// so naming it rejects the call. The list in that message follows the patch's members and changes
// with them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPatches,
    ::testing::Values(
        SettingsPatchCase{"EmptyPatchChangesNothing", "{}", ADA},
        SettingsPatchCase{"NullNameClears", R"({"user_display_name":null})",
                          R"({"schema_version":5,"default_summary_provider":null,"default_summary_prompt_id":null,)"
                          R"("user_display_name":null,"nav_order":["b","a"],"auto_update_check":true,)"
                          R"("voice_match_tolerance":65,"reminder_lead_seconds":60})"},
        SettingsPatchCase{"EmptyNameIsAValue", R"({"user_display_name":""})",
                          R"({"schema_version":5,"default_summary_provider":null,"default_summary_prompt_id":null,)"
                          R"("user_display_name":"","nav_order":["b","a"],"auto_update_check":true,)"
                          R"("voice_match_tolerance":65,"reminder_lead_seconds":60})"},
        SettingsPatchCase{"NullOrderKeepsTheOrder", R"({"nav_order":null,"auto_update_check":null})", ADA},
        SettingsPatchCase{"ValuesReplace",
                          R"({"default_summary_prompt_id":"p1","auto_update_check":false,"voice_match_tolerance":255})",
                          R"({"schema_version":5,"default_summary_provider":null,"default_summary_prompt_id":"p1",)"
                          R"("user_display_name":"Ada","nav_order":["b","a"],"auto_update_check":false,)"
                          R"("voice_match_tolerance":255,"reminder_lead_seconds":60})"},
        SettingsPatchCase{"ToleranceAboveAByte", R"({"voice_match_tolerance":300})",
                          "invalid value: integer `300`, expected u8", true},
        SettingsPatchCase{"NegativeTolerance", R"({"voice_match_tolerance":-1})",
                          "invalid value: integer `-1`, expected u8", true},
        SettingsPatchCase{"FractionalTolerance", R"({"voice_match_tolerance":2.5})",
                          "invalid type: floating point `2.5`, expected u8", true},
        SettingsPatchCase{"UnknownMember", R"({"reminder_lead_seconds":5})",
                          "unknown field `reminder_lead_seconds`, expected one of `default_summary_prompt_id`, "
                          "`user_display_name`, `nav_order`, `auto_update_check`, `voice_match_tolerance`",
                          true},
        SettingsPatchCase{"NotARecord", R"("dark")", "invalid type: string \"dark\", expected struct SettingsPatch",
                          true}),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsCommands, AFileThatCannotBeWrittenIsASaveErrorAndNothingIsAnnounced) {
  int announced = 0;
  // Takes the place of whatever notifier was set, and counts announcements for both kinds of
  // settings because it ignores the flag.
  m_state->set_settings_notifier([&](bool) { ++announced; });
  // A folder where settings.json belongs cannot be replaced by a file.
  std::filesystem::create_directories(m_state->settings_json() / "in-the-way");
  const std::string answer = call("update_settings", R"({"patch":{"user_display_name":"Ada"}})");
  // Only the start is compared, since what follows "save settings: " is the reason for the failed
  // write.
  EXPECT_TRUE(answer.starts_with(R"({"err":{"kind":"Config","code":"TAVIK-E014","message":"config: save settings: )"))
      << answer;
  // The announcement belongs to a save that succeeded; listeners would otherwise be told of a
  // change that is not on disk.
  EXPECT_EQ(announced, 0);
}

TEST_F(SettingsCommands, MachineSettingsAnswerTheHostNameAndTheRecord) {
  // Holds the host name fixed while the test runs, so the answer does not depend on the computer.
  // The space, the capitals and the suffix must all come through unchanged.
  platform::ScopedHostNameForTests host("Desk Top.local");
  const std::string answer = call("machine_settings");
  EXPECT_TRUE(answer.starts_with(R"({"ok":{"machine":"Desk Top.local","settings":{"default_mic_key":null,)")) << answer;
  // The four closing braces end `meeting_prompt`, `settings`, the `ok` value and the whole answer.
  // The check therefore also pins `meeting_prompt` as the last member of the record.
  EXPECT_TRUE(answer.ends_with(R"("meeting_prompt":{"enabled":true,"snooze_until":null,"stop_enabled":true}}}})"))
      << answer;
}

TEST_F(SettingsCommands, MachinePatchesApplyTheirTableAndStoreNoSourceNumber) {
  // Asserted, not just expected: the second half of the test checks that null leaves these values
  // alone, which means nothing unless they were stored first.
  ASSERT_TRUE(
      call("update_machine_settings",
           R"({"patch":{"css_theme":"dusk","minimize_on_close":true,"mcp_port":4000,"appearance":"dark",)"
           R"("ui_zoom":1.25,"debug_level":"basic","aec_mode_override":"never","meeting_prompt":{"enabled":false}}})")
          .starts_with("{\"ok\":"));
  foundation::MachineSettings stored = machine();
  EXPECT_EQ(stored.css_theme, "dusk");
  EXPECT_EQ(stored.minimize_on_close, true);
  EXPECT_EQ(stored.mcp_port, 4000);
  // 1.25 has an exact binary form, so the comparison needs no tolerance.
  EXPECT_EQ(stored.ui_zoom, 1.25f);
  EXPECT_EQ(stored.debug_level, foundation::DebugLevel::Basic);
  // The patch names only `enabled`. The other two members come out as they are in a new profile:
  // no snooze, and `stop_enabled` true.
  EXPECT_EQ(stored.meeting_prompt, (foundation::MeetingPrompt{false, std::nullopt, true}));

  // Null clears the theme; null leaves the close choice, the port and the
  // appearance; an empty patch still writes (and stores no source number).
  ASSERT_TRUE(call("update_machine_settings",
                   R"({"patch":{"css_theme":null,"minimize_on_close":null,"mcp_port":null,"appearance":null}})")
                  .starts_with("{\"ok\":"));
  // Loaded again because `stored` is a copy from before the second patch.
  stored = machine();
  EXPECT_EQ(stored.css_theme, std::nullopt);
  EXPECT_EQ(stored.minimize_on_close, true);
  EXPECT_EQ(stored.mcp_port, 4000);
  EXPECT_EQ(stored.appearance, "dark");
  EXPECT_NE(machine_file().find("\"default_mic_source_id\": null"), std::string::npos);
}

TEST_F(SettingsCommands, AnAsrPatchReplacesTheWhisperTuningAndKeepsTheActiveModel) {
  ASSERT_TRUE(call("update_machine_settings",
                   R"({"patch":{"asr":{"active":"x","whisper":{"language":"fr","threads":4},"beam":3}}})")
                  .starts_with("{\"ok\":"));
  // Sets the active model straight in the store, since the `active` member of an `asr` patch does
  // not replace the stored one, as the check on `asr.active` below shows.
  ASSERT_TRUE(foundation::modify_machine_settings(*m_state, [](foundation::MachineSettings& s) {
                s.asr.active = "ggml-base.bin";
              }).has_value());
  ASSERT_TRUE(call("update_machine_settings", R"({"patch":{"asr":{"active":"other","whisper":{"language":"de"}}}})")
                  .starts_with("{\"ok\":"));
  const foundation::AsrSettings asr = machine().asr;
  EXPECT_EQ(asr.active, "ggml-base.bin");
  // The second patch gives only the language, and the 4 threads stored by the first are gone:
  // `threads` is back at 0 and the window cap at 30. The whisper part is replaced as a whole, not
  // merged member by member.
  EXPECT_EQ(asr.whisper, (foundation::WhisperTune{"de", 30, 0, std::nullopt}));
  EXPECT_TRUE(asr.extra.empty()) << "the patch's unknown asr members replace the stored ones";
}

TEST_F(SettingsCommands, AnAsrPatchKeepsItsUnknownMembersInKeyOrder) {
  // "zeta" comes first and twice in the text: kept once, with its last value,
  // after "nemo".
  const std::string answer =
      call("update_machine_settings", R"({"patch":{"asr":{"zeta":1,"active":"m1","nemo":{"x":1},"zeta":2}}})");
  // The patch has no `whisper` member, so that part is answered with its defaults. The unknown
  // members follow it in the same object, sorted by key.
  EXPECT_NE(answer.find(R"("whisper":{"language":null,"window_cap_s":30,"threads":0,"hop_ladder_ms":null},)"
                        R"("nemo":{"x":1},"zeta":2})"),
            std::string::npos)
      << answer;
  EXPECT_EQ(machine().asr.extra, (json::Object{{"nemo", json::Object{{"x", 1}}}, {"zeta", 2}}));
  const std::string file = machine_file();
  const auto nemo = file.find("\"nemo\": {");
  const auto zeta = file.find("\"zeta\": 2");
  // These must hold before the positions are compared. A failed search gives `npos`, the largest
  // position, and the test that "whisper" comes before "nemo" would then pass without "nemo" being
  // in the file.
  ASSERT_NE(nemo, std::string::npos) << file;
  ASSERT_NE(zeta, std::string::npos) << file;
  EXPECT_LT(file.find("\"whisper\": {"), nemo);
  EXPECT_LT(nemo, zeta);
}

// `detail` is only the end of the error text; the test puts the fixed start with the command's
// name in front of it.
struct MachineRejectCase {
  std::string name;
  std::string patch;
  std::string detail;
};

class MachinePatchRejections : public SettingsCommands, public ::testing::WithParamInterface<MachineRejectCase> {};

TEST_P(MachinePatchRejections, RejectTheCallBeforeAnythingIsWritten) {
  const std::string answer = call("update_machine_settings", "{\"patch\":" + GetParam().patch + "}");
  EXPECT_EQ(answer, err_text("invalid args `patch` for command `update_machine_settings`: " + GetParam().detail));
  // The profile is new, so no machine file exists yet and a rejected patch must not be the one
  // that creates it. A call that wrote anything, even the defaults, would fail here.
  EXPECT_FALSE(std::filesystem::exists(foundation::machine_settings_path(m_state->settings_json())));
}

// 65536 is one above the highest u16. In `AsrActiveFirstInKeyOrder` the text has `whisper` first,
// yet the complaint is about `active`, because members are read in key order. `whisper` may also
// be given as an array with one element for each of its four members, so a fifth is refused. The
// list of names in the first case is the full set a patch accepts: a new patch member has to be
// added there, in its place.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachinePatchRejections,
    ::testing::Values(
        MachineRejectCase{"ProviderIsNotAPatchMember", R"({"ai_provider":"local"})",
                          "unknown field `ai_provider`, expected one of `default_mic_source_id`, `aec_mode_override`, "
                          "`show_live_captions`, `live_speaker_names`, `asr`, `denoise_enabled`, `debug_level`, "
                          "`ui_zoom`, `css_theme`, `appearance`, `show_tray_icon`, `minimize_on_close`, "
                          "`mcp_enabled`, `mcp_port`, `mcp_allow_write`, `meeting_prompt`, `record_hotkey`, "
                          "`nerd_mode`"},
        MachineRejectCase{"PortAboveSixteenBits", R"({"mcp_port":65536})",
                          "invalid value: integer `65536`, expected u16"},
        MachineRejectCase{"UnknownDebugLevel", R"({"debug_level":"verbose"})",
                          "unknown variant `verbose`, expected one of `off`, `basic`, `full`"},
        MachineRejectCase{"AString", R"("x")", "invalid type: string \"x\", expected struct MachinePatch"},
        MachineRejectCase{"AsrArray", R"({"asr":[]})", "invalid type: sequence, expected struct AsrSettings"},
        MachineRejectCase{"AsrActiveFirstInKeyOrder", R"({"asr":{"whisper":null,"active":5}})",
                          "invalid type: integer `5`, expected a string"},
        MachineRejectCase{"WhisperTooLong", R"({"asr":{"whisper":["en",20,0,[],1]}})",
                          "invalid length 5, expected fewer elements in array"},
        MachineRejectCase{"PromptNotARecord", R"({"meeting_prompt":"off"})",
                          "invalid type: string \"off\", expected struct MeetingPrompt"}),
    [](const auto& info) { return info.param.name; });

// The page picks a microphone by number, but numbers change with the devices. The update therefore
// looks 41 up in the current list, stores the key "alsa_input.usb" with a null number, and fills
// in the number for the answer alone.
TEST_F(SettingsCommands, AMicrophoneIsStoredByItsKeyAndAnsweredWithItsCurrentNumber) {
  set_devices({source("alsa_input.usb", 41, SourceKind::Mic, "USB microphone"),
               source("speakers.monitor", 42, SourceKind::Monitor, "Monitor of Speakers")});
  const std::string answer = call("update_machine_settings", R"({"patch":{"default_mic_source_id":41}})");
  EXPECT_NE(answer.find(R"("default_mic_key":"alsa_input.usb","default_mic_source_id":41)"), std::string::npos)
      << answer;
  EXPECT_EQ(machine().default_mic_key, "alsa_input.usb");
  EXPECT_NE(machine_file().find("\"default_mic_source_id\": null"), std::string::npos);
  // The update itself fills the cache, which is why the `machine_settings` call below needs no
  // listing.
  EXPECT_EQ(commands::resolved_default_mic(), (commands::ResolvedMic{"alsa_input.usb", 41}));

  // While the microphone stays, the cache answers without listing again.
  const int listings = m_listings;
  EXPECT_NE(call("machine_settings").find(R"("default_mic_source_id":41)"), std::string::npos);
  EXPECT_EQ(m_listings, listings);

  // Unplugged: the source change empties the cache and the number is gone.
  set_devices({});
  // `set_devices` does not touch the cache, so without this call the answer would still be 41.
  commands::clear_resolved_default_mic();
  EXPECT_NE(call("machine_settings").find(R"("default_mic_key":"alsa_input.usb","default_mic_source_id":null)"),
            std::string::npos);

  // A number that names no current source leaves the stored key alone.
  ASSERT_TRUE(call("update_machine_settings", R"({"patch":{"default_mic_source_id":99}})").starts_with("{\"ok\":"));
  EXPECT_EQ(machine().default_mic_key, "alsa_input.usb");
  // With the listing failing, 41 cannot be turned into a key. The call still succeeds and keeps
  // the stored key, just as it does for a number that no source has.
  m_devices_fail = true;
  ASSERT_TRUE(call("update_machine_settings", R"({"patch":{"default_mic_source_id":41}})").starts_with("{\"ok\":"));
  EXPECT_EQ(machine().default_mic_key, "alsa_input.usb");
  // Null clears the key without needing the device list: the listing still fails at this point,
  // and the call has to work all the same.
  ASSERT_TRUE(call("update_machine_settings", R"({"patch":{"default_mic_source_id":null}})").starts_with("{\"ok\":"));
  EXPECT_EQ(machine().default_mic_key, std::nullopt);
}

// A machine file of an older version holds the microphone's number itself,
// which would answer before the key is looked up: every update stores the
// number as null, so the microphone the user picks is the one answered,
// and the one a changed device list gives its number to is never taken
// for the stored one.
struct StoredNumberCase {
  const char* name;
  std::string patch;
  std::optional<std::uint32_t> answered;  // default_mic_source_id of machine_settings afterwards
};
class StoredSourceNumbers : public SettingsCommands, public ::testing::WithParamInterface<StoredNumberCase> {};

TEST_P(StoredSourceNumbers, AnUpdateDropsTheNumberAnOlderVersionStored) {
  set_devices({source("alsa_input.usb", 41, SourceKind::Mic, "USB microphone"),
               source("alsa_input.headset", 43, SourceKind::Mic, "Headset microphone")});
  // Written through the store because an update command would turn the number into null, and the
  // older file could not be set up that way.
  ASSERT_TRUE(foundation::modify_machine_settings(*m_state, [](foundation::MachineSettings& s) {
                s.default_mic_key = "alsa_input.usb";
                s.default_mic_source_id = 41;
              }).has_value());
  // Makes sure the number really is in the file, or the check for null after the update would
  // prove nothing.
  ASSERT_NE(machine_file().find("\"default_mic_source_id\": 41"), std::string::npos) << machine_file();
  const std::string updated = call("update_machine_settings", "{\"patch\":" + GetParam().patch + "}");
  ASSERT_TRUE(updated.starts_with("{\"ok\":")) << updated;
  EXPECT_NE(machine_file().find("\"default_mic_source_id\": null"), std::string::npos) << machine_file();
  // The USB microphone is unplugged and its number goes to another device.
  commands::clear_resolved_default_mic();
  // Number 41 now belongs to the speakers' monitor and "alsa_input.usb" is gone. A leftover 41 in
  // the file would be answered here as if the monitor were the chosen microphone.
  set_devices({source("alsa_input.headset", 43, SourceKind::Mic, "Headset microphone"),
               source("speakers.monitor", 41, SourceKind::Monitor, "Monitor of Speakers")});
  const json::Value answer = json::parse(call("machine_settings")).value();
  const json::Value* number = answer.find("ok")->find("settings")->find("default_mic_source_id");
  ASSERT_NE(number, nullptr);
  // Null has to be tested before the number is read. It becomes an empty optional, so both
  // outcomes compare with the table's `answered`.
  EXPECT_EQ(number->is_null() ? std::nullopt : std::optional<std::uint32_t>(number->as_u64()), GetParam().answered)
      << "machine_settings answers the number the stored microphone has now";
}

// The first two patches keep the USB microphone's key, which has no source any more, so no number
// is answered. The third stores the headset's key, and the headset is still listed as 43.
INSTANTIATE_TEST_SUITE_P(
    Patches, StoredSourceNumbers,
    ::testing::Values(StoredNumberCase{"AnotherPatchMember", R"({"ui_zoom":1.1})", std::nullopt},
                      StoredNumberCase{"AnEmptyPatch", "{}", std::nullopt},
                      StoredNumberCase{"ThePickOfAnotherMicrophone", R"({"default_mic_source_id":43})", 43}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsCommands, TheTrayFollowsThePatchAndItsFailureDoesNotFailTheCommand) {
  m_tray_fails = true;
  // The setting is saved and the call succeeds although the tray refuses. The refusal shows up in
  // the log and nowhere in the answer.
  EXPECT_TRUE(call("update_machine_settings", R"({"patch":{"show_tray_icon":false}})").starts_with("{\"ok\":"));
  EXPECT_EQ(m_calls, std::vector<std::string>{"tray off"});
  EXPECT_FALSE(machine().show_tray_icon);
  bool logged = false;
  // Looks through all records, so other messages in the log do not disturb the test.
  for (const auto& record : m_log.records()) logged |= record.message == "system tray: no status notifier";
  EXPECT_TRUE(logged);
}

// Compares each request with the stored hotkey. The first asks for Control+Alt+R, which a new
// profile already has, and the last asks for none when there is none, so four updates lead to just
// two registrations.
TEST_F(SettingsCommands, AHotkeyIsRegisteredOnlyWhenItChanges) {
  EXPECT_TRUE(
      call("update_machine_settings", R"({"patch":{"record_hotkey":"Control+Alt+R"}})").starts_with("{\"ok\":"));
  EXPECT_TRUE(m_calls.empty()) << "the stored hotkey is the same";
  EXPECT_TRUE(call("update_machine_settings", R"({"patch":{"record_hotkey":"Super+R"}})").starts_with("{\"ok\":"));
  EXPECT_TRUE(call("update_machine_settings", R"({"patch":{"record_hotkey":null}})").starts_with("{\"ok\":"));
  EXPECT_TRUE(call("update_machine_settings", R"({"patch":{"record_hotkey":null}})").starts_with("{\"ok\":"));
  EXPECT_EQ(m_calls, (std::vector<std::string>{"hotkey Super+R", "hotkey none"}));
  EXPECT_EQ(machine().record_hotkey, std::nullopt);
}

// The patch is saved first and the hotkey registered afterwards. When that fails, the old hotkey
// is saved and registered again, which gives two saves, two announcements and two registration
// calls before the error is answered.
TEST_F(SettingsCommands, AHotkeyThatCannotBeRegisteredIsPutBackAndTheCallFails) {
  std::vector<bool> announced;
  m_state->set_settings_notifier([&](bool machine) { announced.push_back(machine); });
  EXPECT_EQ(call("update_machine_settings", R"({"patch":{"record_hotkey":"Control+Alt+T","nerd_mode":true}})"),
            err(foundation::AppError::config("Another app already uses Control+Alt+T. Pick a different combination.")));
  EXPECT_EQ(m_calls, (std::vector<std::string>{"hotkey Control+Alt+T", "hotkey Control+Alt+R"}));
  EXPECT_EQ(machine().record_hotkey, "Control+Alt+R");
  // Putting the hotkey back must change that one member. Restoring the whole earlier record would
  // lose `nerd_mode`.
  EXPECT_TRUE(machine().nerd_mode) << "the rest of the patch stays saved";
  EXPECT_EQ(announced, (std::vector<bool>{true, true})) << "one announcement per save";
}

TEST_F(SettingsCommands, AudioSourcesAreListedInDeviceOrderWithTheirKinds) {
  // The quotes in the description must come out escaped, and 4294967295 is the largest 32-bit
  // unsigned number, which would appear as -1 if the id passed through a signed type.
  set_devices({source("alsa_input.usb", 7, SourceKind::Mic, "USB \"Pro\" mic"),
               source("speakers.monitor", 4294967295u, SourceKind::Monitor, "Monitor of Speakers")});
  EXPECT_EQ(
      call("list_audio_sources"),
      R"({"ok":[{"id":7,"kind":"mic","node_name":"alsa_input.usb","description":"USB \"Pro\" mic"},)"
      R"({"id":4294967295,"kind":"monitor","node_name":"speakers.monitor","description":"Monitor of Speakers"}]})");
  m_devices_fail = true;
  // Two prefixes are put before the fake's "connection refused": "PipeWire: " for the audio error
  // and "list sources: " for the command.
  EXPECT_EQ(call("list_audio_sources"),
            err(foundation::AppError::recording("list sources: PipeWire: connection refused")));
}

TEST_F(SettingsCommands, WithoutAnAudioServerTheRealListingReportsWhy) {
  tavik::testing::ScopedEnv env;
  // The path lies in the test's own folder and no socket is made there, so the connection fails
  // even on a computer with a running audio server.
  env.set("PULSE_SERVER", "unix:" + (m_home / "no-such-socket").string());
  // Uses the real lister directly, not the fixture's fake, because the point is the error of a
  // real connection attempt.
  auto rows = commands::list_audio_sources_body(commands::live_source_lister());
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), foundation::AppErrorKind::Recording);
  EXPECT_TRUE(rows.error().text().starts_with("list sources: ")) << rows.error().text();
}

// The notifier sends each change as its event, read from disk at that time.
class SettingsEvents : public SettingsCommands {
 protected:
  void SetUp() override {
    SettingsCommands::SetUp();
    m_state->set_settings_notifier(commands_notifier());
  }

  // Builds the shell's real notifier but keeps the fake device list. Its events go into `m_sent`
  // as name, space and payload.
  foundation::SettingsNotifier commands_notifier() {
    return make_settings_notifier(
        m_state, m_host->list_sources,
        [this](std::string_view event, std::string payload) -> std::expected<void, std::string> {
          std::lock_guard lock(m_sent_mutex);
          m_sent.push_back(std::string(event) + " " + payload);
          m_sent_changed.notify_all();
          return {};
        });
  }

  // `count` is the total since the test began, not the number of new events, so a second wait asks
  // for 2. After five seconds it returns whatever has arrived, so callers must check the size
  // before they index.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(m_sent_mutex);
    // The condition is tested before any waiting, so an event sent before this call is not missed.
    m_sent_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_sent.size() >= count; });
    return m_sent;
  }

  std::mutex m_sent_mutex;
  std::condition_variable m_sent_changed;
  std::vector<std::string> m_sent;
};

TEST_F(SettingsEvents, EverySaveIsAnnouncedWithTheRecordAsStored) {
  platform::ScopedHostNameForTests host("studio");
  // An empty patch changes no value but still counts as a save, so it is announced.
  const std::string settings = call("update_settings", R"({"patch":{}})");
  auto sent = wait_for(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ("{\"ok\":" + sent[0].substr(std::string("settings:changed ").size()) + "}", settings);
  EXPECT_TRUE(sent[0].starts_with("settings:changed {"));

  const std::string machine = call("update_machine_settings", R"({"patch":{"nerd_mode":true}})");
  sent = wait_for(2);
  ASSERT_EQ(sent.size(), 2u);
  // The answer starts with `{"ok":`, which is 6 characters, and ends with one more brace. Starting
  // at 6 and taking 7 fewer than the whole leaves just the record, which must match the event's
  // payload exactly.
  EXPECT_EQ(sent[1], "machine-settings:changed " + machine.substr(6, machine.size() - 7));
}

}  // namespace
}  // namespace tavik::shell
