// The speech-recognition and meeting-prompt members of the machine settings
// patch, read from the parsed argument as the page sends it: each input
// with the values read or the exact error (parsed values carry no
// position).

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "tavik/commands/settings_patches.h"
#include "tavik/foundation/settings_json.h"

namespace tavik::commands {
namespace {

using foundation::AsrSettings;
using foundation::MeetingPrompt;
using foundation::WhisperTune;

struct Read {
  std::optional<AsrSettings> asr;
  std::optional<MeetingPrompt> meeting_prompt;
  bool operator==(const Read&) const = default;
};

struct PatchCase {
  std::string name;
  std::string patch;  // the argument "patch" as JSON text
  std::variant<Read, std::string> expected;
};

class MachinePatchMembers : public ::testing::TestWithParam<PatchCase> {};
TEST_P(MachinePatchMembers, ReadFromTheParsedArgument) {
  const auto value = json::parse(GetParam().patch);
  ASSERT_TRUE(value) << value.error().to_string();
  const auto read = read_machine_patch(*value);
  if (const auto* error = std::get_if<std::string>(&GetParam().expected)) {
    ASSERT_FALSE(read) << GetParam().patch;
    EXPECT_EQ(read.error().to_string(), *error);
  } else {
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ((Read{read->asr, read->meeting_prompt}), std::get<Read>(GetParam().expected));
  }
}

AsrSettings asr(std::optional<std::string> active, WhisperTune whisper = {}, json::Object extra = {}) {
  return AsrSettings{std::move(active), std::move(whisper), std::move(extra)};
}
WhisperTune tune(std::optional<std::string> language, std::uint32_t cap, std::uint32_t threads,
                 std::optional<std::vector<std::int64_t>> ladder) {
  return WhisperTune{std::move(language), cap, threads, std::move(ladder)};
}
Read with_asr(AsrSettings settings) { return Read{std::move(settings), std::nullopt}; }
Read with_prompt(MeetingPrompt prompt) { return Read{std::nullopt, prompt}; }

INSTANTIATE_TEST_SUITE_P(
    MachinePatch, MachinePatchMembers,
    ::testing::Values(
        PatchCase{"NeitherMember", "{}", Read{}}, PatchCase{"AsrNull", R"({"asr":null})", Read{}},
        PatchCase{"AsrEmpty", R"({"asr":{}})", with_asr(asr(std::nullopt))},
        PatchCase{"AsrKeepsUnknownMembersInKeyOrder", R"({"asr":{"zeta":2,"active":"m1","nemo":{"x":1}}})",
                  with_asr(asr("m1", {}, json::Object{{"nemo", json::Object{{"x", 1}}}, {"zeta", 2}}))},
        PatchCase{"AsrActiveNull", R"({"asr":{"active":null}})", with_asr(asr(std::nullopt))},
        PatchCase{"AsrArray", R"({"asr":[]})", "invalid type: sequence, expected struct AsrSettings"},
        PatchCase{"AsrActiveNumber", R"({"asr":{"active":5}})", "invalid type: integer `5`, expected a string"},
        PatchCase{"FirstBadMemberInKeyOrder", R"({"asr":{"whisper":null,"active":5}})",
                  "invalid type: integer `5`, expected a string"},
        PatchCase{"RepeatedKeyKeepsTheLast", R"({"asr":{"active":5,"active":"m2"}})", with_asr(asr("m2"))},
        PatchCase{"WhisperThreadsOnly", R"({"asr":{"whisper":{"threads":4}}})",
                  with_asr(asr(std::nullopt, tune(std::nullopt, 30, 4, std::nullopt)))},
        PatchCase{"WhisperUnknownIgnored", R"({"asr":{"whisper":{"beam":3,"language":"de"}}})",
                  with_asr(asr(std::nullopt, tune("de", 30, 0, std::nullopt)))},
        PatchCase{"WhisperArrayOfTwo", R"({"asr":{"whisper":["en",20]}})",
                  with_asr(asr(std::nullopt, tune("en", 20, 0, std::nullopt)))},
        PatchCase{"WhisperEmptyArray", R"({"asr":{"whisper":[]}})", with_asr(asr(std::nullopt))},
        PatchCase{"WhisperArrayOfFive", R"({"asr":{"whisper":["en",20,0,[],1]}})",
                  "invalid length 5, expected fewer elements in array"},
        PatchCase{"WhisperNull", R"({"asr":{"whisper":null}})", "invalid type: null, expected struct WhisperTune"},
        PatchCase{"WhisperString", R"({"asr":{"whisper":"en"}})",
                  "invalid type: string \"en\", expected struct WhisperTune"},
        PatchCase{"LanguageNumber", R"({"asr":{"whisper":{"language":1}}})",
                  "invalid type: integer `1`, expected a string"},
        PatchCase{"CapLargest", R"({"asr":{"whisper":{"window_cap_s":4294967295}}})",
                  with_asr(asr(std::nullopt, tune(std::nullopt, 4294967295u, 0, std::nullopt)))},
        PatchCase{"CapTwoTo32", R"({"asr":{"whisper":{"window_cap_s":4294967296}}})",
                  "invalid value: integer `4294967296`, expected u32"},
        PatchCase{"CapTwoTo64", R"({"asr":{"whisper":{"window_cap_s":18446744073709551616}}})",
                  "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        PatchCase{"CapNegative", R"({"asr":{"whisper":{"window_cap_s":-1}}})",
                  "invalid value: integer `-1`, expected u32"},
        PatchCase{"ThreadsFraction", R"({"asr":{"whisper":{"threads":2.0}}})",
                  "invalid type: floating point `2.0`, expected u32"},
        PatchCase{"ThreadsNull", R"({"asr":{"whisper":{"threads":null}}})", "invalid type: null, expected u32"},
        PatchCase{"LadderEmpty", R"({"asr":{"whisper":{"hop_ladder_ms":[]}}})",
                  with_asr(asr(std::nullopt, tune(std::nullopt, 30, 0, std::vector<std::int64_t>{})))},
        PatchCase{"LadderNull", R"({"asr":{"whisper":{"hop_ladder_ms":null}}})", with_asr(asr(std::nullopt))},
        PatchCase{"LadderNegativeKept", R"({"asr":{"whisper":{"hop_ladder_ms":[250,-1]}}})",
                  with_asr(asr(std::nullopt, tune(std::nullopt, 30, 0, std::vector<std::int64_t>{250, -1})))},
        PatchCase{"LadderFraction", R"({"asr":{"whisper":{"hop_ladder_ms":[500,1.5]}}})",
                  "invalid type: floating point `1.5`, expected i64"},
        PatchCase{"LadderAboveI64", R"({"asr":{"whisper":{"hop_ladder_ms":[9223372036854775808]}}})",
                  "invalid value: integer `9223372036854775808`, expected i64"},
        PatchCase{"LadderObject", R"({"asr":{"whisper":{"hop_ladder_ms":{}}}})",
                  "invalid type: map, expected a sequence"},
        PatchCase{"PromptEmpty", R"({"meeting_prompt":{}})", with_prompt(MeetingPrompt{true, std::nullopt, true})},
        PatchCase{"PromptNull", R"({"meeting_prompt":null})", Read{}},
        PatchCase{"PromptDisabledKeepsStop", R"({"meeting_prompt":{"enabled":false}})",
                  with_prompt(MeetingPrompt{false, std::nullopt, true})},
        PatchCase{"PromptArrayOfOne", R"({"meeting_prompt":[false]})",
                  with_prompt(MeetingPrompt{false, std::nullopt, true})},
        PatchCase{"PromptArrayOfThree", R"({"meeting_prompt":[true,-5,false]})",
                  with_prompt(MeetingPrompt{true, -5, false})},
        PatchCase{"PromptArrayOfFour", R"({"meeting_prompt":[true,null,true,1]})",
                  "invalid length 4, expected fewer elements in array"},
        PatchCase{"StopNull", R"({"meeting_prompt":{"stop_enabled":null}})", "invalid type: null, expected a boolean"},
        PatchCase{"PromptString", R"({"meeting_prompt":"off"})",
                  "invalid type: string \"off\", expected struct MeetingPrompt"},
        PatchCase{"SnoozeAboveI64", R"({"meeting_prompt":{"snooze_until":9223372036854775808}})",
                  "invalid value: integer `9223372036854775808`, expected i64"},
        PatchCase{"SnoozeFraction", R"({"meeting_prompt":{"snooze_until":1.0}})",
                  "invalid type: floating point `1.0`, expected i64"},
        PatchCase{"SnoozeNull", R"({"meeting_prompt":{"snooze_until":null}})",
                  with_prompt(MeetingPrompt{true, std::nullopt, true})},
        PatchCase{"UnknownPatchMember", R"({"asr":{},"colour":1})",
                  "unknown field `colour`, expected one of `default_mic_source_id`, `aec_mode_override`, "
                  "`show_live_captions`, `live_speaker_names`, `asr`, `denoise_enabled`, `debug_level`, `ui_zoom`, "
                  "`css_theme`, `appearance`, `show_tray_icon`, `minimize_on_close`, `mcp_enabled`, `mcp_port`, "
                  "`mcp_allow_write`, `meeting_prompt`, `record_hotkey`, `nerd_mode`"}),
    [](const auto& info) { return info.param.name; });

// The same records as this machine's settings file keeps them, read from
// text: the catch-all map is written back in key order after the named
// members.
TEST(AsrSettingsRecord, WritesItsUnknownMembersBackInKeyOrder) {
  const auto read = json::read<AsrSettings>(R"({"zeta":2,"active":"m1","nemo":{"x":1},"whisper":["en"]})");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(json::write(*read).value(),
            R"({"active":"m1","whisper":{"language":"en","window_cap_s":30,"threads":0,"hop_ladder_ms":null},)"
            R"("nemo":{"x":1},"zeta":2})");
  const auto array = json::read<AsrSettings>(R"(["m1"])");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().to_string(), "invalid type: sequence, expected struct AsrSettings at line 1 column 0");
}

}  // namespace
}  // namespace tavik::commands
