// The overlay file: its written form, its sealed storage and its reading
// rules.

#include "tavik/live_names/overlay.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "live_names_test_support.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::live_names {
namespace {

using test::overlay_with;
using test::raw_bytes;
using test::turn;

// Fills each optional field except failure, which a successful run leaves absent. The two names
// differ on purpose: slot 0 has a voice and slot 1 has none, so one value covers both written
// forms.
Overlay full_overlay() {
  Overlay overlay = overlay_with({turn(0, 0.5, 2.25), turn(1, 3, 4)}, {{0, 1, "v-1"}, {1, 2, std::nullopt}});
  overlay.load_seconds = 1.5;
  overlay.speakers = 2;
  overlay.first_label_latency_mean_s = 0.75;
  overlay.first_turns = {turn(0, 0.5, 2.25)};
  overlay.embeddings = 3;
  return overlay;
}

// What the worker writes for a track whose diarizer never ran.
Overlay failed_overlay() {
  // The helper's overlay comes with 60 seconds of audio and 12 updates, so both are set back to
  // zero here. Load time, latency and embeddings stay unset and must drop out of the written file.
  Overlay overlay = overlay_with({});
  overlay.audio_seconds = 0;
  overlay.updates = 0;
  overlay.failure = std::string(FAILURE_NOT_DOWNLOADED);
  return overlay;
}

TEST(OverlayFile, IsWrittenCompactInTableOrderWithAbsentKeysLeftOut) {
  tavik::testing::TempDir dir;  // no sessions root: stored plain
  ASSERT_TRUE(write_live_names_overlay(dir.path(), LiveTrack::Mic, full_overlay()).has_value());
  // The comparison is byte for byte, so reordering keys, adding a space or writing 3 instead of
  // 3.0 fails it. Slot 1 has no voice, and its voice_id key is left out rather than written as
  // null.
  EXPECT_EQ(raw_bytes(dir.path() / "live_speakers.mic.json"),
            R"({"diarizer":"nemotron","model":"nemotron3/fast32","mode":"streaming","load_seconds":1.5,)"
            R"("audio_seconds":60.0,"origin_s":0.0,"updates":12,"speakers":2,"first_label_latency_mean_s":0.75,)"
            R"("turns":[{"speaker":0,"start_s":0.5,"end_s":2.25},{"speaker":1,"start_s":3.0,"end_s":4.0}],)"
            R"("first_turns":[{"speaker":0,"start_s":0.5,"end_s":2.25}],)"
            R"("names":[{"slot":0,"ordinal":1,"voice_id":"v-1"},{"slot":1,"ordinal":2}],"embeddings":3})");
  // The track picks the file name, so this write lands beside the mic file in the same folder.
  // Optional values vanish from the text, but the three lists stay as empty arrays.
  ASSERT_TRUE(write_live_names_overlay(dir.path(), LiveTrack::System, failed_overlay()).has_value());
  EXPECT_EQ(raw_bytes(dir.path() / "live_speakers.system.json"),
            R"({"diarizer":"nemotron","model":"nemotron3/fast32","mode":"streaming","audio_seconds":0.0,)"
            R"("origin_s":0.0,"updates":0,"speakers":0,"failure":"not_downloaded","turns":[],"first_turns":[],)"
            R"("names":[]})");
}

TEST(OverlayFile, IsSealedInASealedSessionAndReadsBackThroughTheSealedAwareReader) {
  test::LiveNamesProfile profile;
  const auto folder = profile.make_session("tavik-1");
  profile.write_overlay("tavik-1", LiveTrack::System, full_overlay());
  // The stored bytes open with the seal's marker and not with a brace, which shows that the JSON
  // was not left in plain text on disk.
  EXPECT_TRUE(raw_bytes(folder / "live_speakers.system.json").starts_with("TSS1"));
  EXPECT_EQ(read_live_names_overlay(folder, LiveTrack::System), full_overlay());
  // Just the system track was written. A track without a file reads as no overlay, not as an error
  // or an empty overlay.
  EXPECT_EQ(read_live_names_overlay(folder, LiveTrack::Mic), std::nullopt);
}

TEST(OverlayFile, AFileThatDoesNotAuthenticateIsNoOverlay) {
  test::LiveNamesProfile profile;
  const auto folder = profile.make_session("tavik-1");
  profile.write_overlay("tavik-1", LiveTrack::Mic, full_overlay());
  std::string bytes = raw_bytes(folder / "live_speakers.mic.json");
  // Flips one bit in the fifth byte from the end. The length and the leading marker stay intact,
  // so the refusal must come from checking the content and not from the file looking like another
  // format.
  bytes[bytes.size() - 5] ^= 0x01;
  // The temporary stream closes at the end of this statement, so the changed bytes are on disk
  // before the next line reads them.
  std::ofstream(folder / "live_speakers.mic.json", std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(read_live_names_overlay(folder, LiveTrack::Mic), std::nullopt);
}

// The text is a borrowed pointer. The strings behind it are constants at namespace scope, so they
// outlive each test that reads them.
struct ReadingCase {
  const char* name;
  const char* text;
  bool readable;
};

// Holds the members without braces, so a case can put keys before or after them. The three lists
// are not among them, so a file without any list must still read.
constexpr const char* REQUIRED =
    R"("diarizer":"nemotron","model":"nemotron3/fast32","mode":"streaming","audio_seconds":60,"origin_s":0,"updates":12,"speakers":0)";

class OverlayReadingRules : public ::testing::TestWithParam<ReadingCase> {};

// Writes the case's text as a plain file in a folder with no sessions root, then reads it through
// the same function that opens sealed files.
TEST_P(OverlayReadingRules, GiveTheOverlayOrNone) {
  tavik::testing::TempDir dir;
  std::ofstream(dir.path() / "live_speakers.mic.json", std::ios::binary) << GetParam().text;
  const auto read = read_live_names_overlay(dir.path(), LiveTrack::Mic);
  if (!GetParam().readable) {
    EXPECT_EQ(read, std::nullopt);
    return;
  }
  ASSERT_TRUE(read.has_value());
  // Every readable case holds the required keys and at most a turn and a
  // name that unknown keys or nulls must not change.
  Overlay expected = overlay_with({});
  // These values repeat the turn and name in EXTRA_KEYS. A new readable case with another turn or
  // name needs its own expected values here, because the whole overlay is compared.
  if (read->turns.size() == 1) expected.turns = {turn(2, 1, 2)};
  if (read->names.size() == 1) expected.names = {{2, 1, std::nullopt}};
  EXPECT_EQ(*read, expected);
}

const std::string ONLY_REQUIRED = std::string("{") + REQUIRED + "}";
// An explicit null for an optional key must give the same overlay as leaving the key out.
const std::string NULL_OPTIONALS = std::string("{") + REQUIRED +
                                   R"(,"load_seconds":null,"first_label_latency_mean_s":null,"failure":null,)"
                                   R"("embeddings":null})";
// Puts an unknown key at the top, in a turn and in a name. The top one holds a nested object and
// array, so skipping must cover a whole value. The space after the last brace is accepted, unlike
// the second object in TRAILING_TEXT.
const std::string EXTRA_KEYS = std::string(R"({"future":{"a":[1,2]},)") + REQUIRED +
                               R"(,"turns":[{"speaker":2,"start_s":1,"end_s":2,"confidence":0.9}],)"
                               R"("names":[{"slot":2,"ordinal":1,"colour":"red"}]} )";
// The keys are spelled out because adding a second speakers key to REQUIRED would be refused as a
// duplicate, and the negative number would go untested.
const std::string NEGATIVE_SPEAKERS = R"({"diarizer":"nemotron","model":"nemotron3/fast32","mode":"streaming",)"
                                      R"("audio_seconds":60,"origin_s":0,"updates":12,"speakers":-1})";
const std::string FRACTIONAL_UPDATES = R"({"diarizer":"nemotron","model":"nemotron3/fast32","mode":"streaming",)"
                                       R"("audio_seconds":60,"origin_s":0,"updates":1.5,"speakers":0})";
// Both lists are empty and equal, yet the repeated key alone makes the file unreadable.
const std::string TWO_TURNS_KEYS = std::string("{") + REQUIRED + R"(,"turns":[],"turns":[]})";
const std::string MISSING_ORIGIN = R"({"diarizer":"nemotron","model":"nemotron3/fast32","mode":"streaming",)"
                                   R"("audio_seconds":60,"updates":12,"speakers":0})";
// One incomplete turn rejects the whole overlay; the reader does not skip the bad record and keep
// the rest.
const std::string TURN_WITHOUT_END = std::string("{") + REQUIRED + R"(,"turns":[{"speaker":2,"start_s":1}]})";
const std::string NAME_WITHOUT_ORDINAL = std::string("{") + REQUIRED + R"(,"names":[{"slot":2}]})";
// 4294967296 is two to the power 32, one more than an unsigned 32-bit slot can hold. It must be
// refused, not wrapped round to slot 0.
const std::string SLOT_TOO_LARGE = std::string("{") + REQUIRED + R"(,"names":[{"slot":4294967296,"ordinal":1}]})";
const std::string WRONG_TYPE = R"({"diarizer":7,"model":"nemotron3/fast32","mode":"streaming",)"
                               R"("audio_seconds":60,"origin_s":0,"updates":12,"speakers":0})";
// Built from ONLY_REQUIRED, so it must stay below it: constants in one source file are initialized
// from top to bottom.
const std::string TRAILING_TEXT = ONLY_REQUIRED + " {}";

INSTANTIATE_TEST_SUITE_P(Cases, OverlayReadingRules,
                         ::testing::Values(ReadingCase{"only_required_keys", ONLY_REQUIRED.c_str(), true},
                                           ReadingCase{"null_optionals_are_absent", NULL_OPTIONALS.c_str(), true},
                                           ReadingCase{"unknown_keys_at_every_level", EXTRA_KEYS.c_str(), true},
                                           ReadingCase{"negative_unsigned", NEGATIVE_SPEAKERS.c_str(), false},
                                           ReadingCase{"fractional_unsigned", FRACTIONAL_UPDATES.c_str(), false},
                                           ReadingCase{"key_given_twice", TWO_TURNS_KEYS.c_str(), false},
                                           ReadingCase{"missing_required_key", MISSING_ORIGIN.c_str(), false},
                                           ReadingCase{"turn_missing_a_key", TURN_WITHOUT_END.c_str(), false},
                                           ReadingCase{"name_missing_its_ordinal", NAME_WITHOUT_ORDINAL.c_str(), false},
                                           ReadingCase{"number_too_large", SLOT_TOO_LARGE.c_str(), false},
                                           ReadingCase{"wrong_type", WRONG_TYPE.c_str(), false},
                                           ReadingCase{"text_after_the_object", TRAILING_TEXT.c_str(), false},
                                           ReadingCase{"malformed", R"({"diarizer":)", false}),
                         [](const ::testing::TestParamInfo<ReadingCase>& info) {
                           // The case name becomes the end of the test's name, so it must be
                           // unique and hold just letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// The turn and name lists: each input with the list read or the exact
// error (the position is the reader's).
template <class T>
struct ListCase {
  std::string name;
  std::string input;
  // Holds the list on success or the full error text on failure. Cases spell out the vector type,
  // while a plain string literal selects the error.
  std::variant<std::vector<T>, std::string> expected;
};

// Takes the list reader as a parameter so that turns and names share one check. A failed ASSERT
// leaves this helper alone, which is enough because both callers do nothing after it.
template <class T, class Read>
void check_list(const ListCase<T>& c, Read read) {
  json::Reader reader(c.input);
  const auto got = read(reader);
  if (const auto* error = std::get_if<std::string>(&c.expected)) {
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error().to_string(), *error);
  } else {
    // The message after the macro is evaluated just when the check fails, so error() is not called
    // on a result that holds a list.
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, std::get<std::vector<T>>(c.expected));
  }
}

using TurnCase = ListCase<OverlayTurn>;
class OverlayTurns : public ::testing::TestWithParam<TurnCase> {};
TEST_P(OverlayTurns, ReadWholeOrNotAtAll) { check_list(GetParam(), deserialize_overlay_turn); }
// A record may be an object or an array in field order. A whole number such as 1 is accepted for a
// time, but 1.0 is refused for a speaker. An end before its start passes, so callers can't rely on
// that order. Columns count from 1 and point at the last character read: in [[0,1]] the inner
// closing bracket is column 6.
INSTANTIATE_TEST_SUITE_P(
    Records, OverlayTurns,
    ::testing::Values(
        TurnCase{"ObjectForm", R"([{"speaker":0,"start_s":1,"end_s":2.5}])", std::vector<OverlayTurn>{{0, 1.0, 2.5}}},
        TurnCase{"ArrayForm", "[[0,1,2.5]]", std::vector<OverlayTurn>{{0, 1.0, 2.5}}},
        TurnCase{"EndBeforeStart", "[[7,5,1]]", std::vector<OverlayTurn>{{7, 5.0, 1.0}}},
        TurnCase{"LargestSlot", "[[4294967295,0,0]]", std::vector<OverlayTurn>{{4294967295u, 0.0, 0.0}}},
        TurnCase{"Empty", "[]", std::vector<OverlayTurn>{}},
        TurnCase{"ArrayOfTwo", "[[0,1]]",
                 "invalid length 2, expected struct OverlayTurn with 3 elements at line 1 column 6"},
        TurnCase{"MissingEnd", R"([{"speaker":0,"start_s":1}])", "missing field `end_s` at line 1 column 26"},
        TurnCase{"NegativeSpeaker", R"([{"speaker":-1,"start_s":1,"end_s":2}])",
                 "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        TurnCase{"FractionalSpeaker", R"([{"speaker":1.0,"start_s":1,"end_s":2}])",
                 "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
        TurnCase{"SpeakerTwoTo32", "[[4294967296,0,0]]",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
        TurnCase{"StartAsText", R"([[0,"1",2]])", "invalid type: string \"1\", expected f64 at line 1 column 7"},
        TurnCase{"Null", "null", "invalid type: null, expected a sequence at line 1 column 4"}),
    [](const auto& info) { return info.param.name; });

using OverlayNameCase = ListCase<OverlayName>;
class OverlayNames : public ::testing::TestWithParam<OverlayNameCase> {};
TEST_P(OverlayNames, ReadWholeOrNotAtAll) { check_list(GetParam(), deserialize_overlay_name); }
// The voice may be missing in both forms, so an array of two is valid here though not for turns.
// Object keys may come in any order. A repeated key is reported at its own closing quote, column
// 17 in SlotTwice, before its value is read. With several fields missing, slot is the one named.
INSTANTIATE_TEST_SUITE_P(
    Records, OverlayNames,
    ::testing::Values(
        OverlayNameCase{"NoVoice", R"([{"slot":3,"ordinal":1}])", std::vector<OverlayName>{{3, 1, std::nullopt}}},
        OverlayNameCase{"ArrayWithoutVoice", "[[3,1]]", std::vector<OverlayName>{{3, 1, std::nullopt}}},
        OverlayNameCase{"ArrayWithNullVoice", "[[3,1,null]]", std::vector<OverlayName>{{3, 1, std::nullopt}}},
        OverlayNameCase{"WithVoice", R"([{"voice_id":"v-1","ordinal":2,"slot":0}])",
                        std::vector<OverlayName>{{0, 2, "v-1"}}},
        OverlayNameCase{"ArrayOfOne", "[[3]]",
                        "invalid length 1, expected struct OverlayName with 3 elements at line 1 column 4"},
        OverlayNameCase{"MissingSlot", R"([{"ordinal":1}])", "missing field `slot` at line 1 column 14"},
        OverlayNameCase{"EmptyObject", "[{}]", "missing field `slot` at line 1 column 3"},
        OverlayNameCase{"SlotTwice", R"([{"slot":1,"slot":2}])", "duplicate field `slot` at line 1 column 17"},
        OverlayNameCase{"VoiceNumber", R"([[1,1,5]])",
                        "invalid type: integer `5`, expected a string at line 1 column 7"},
        OverlayNameCase{"ArrayOfFour", R"([[1,1,null,0]])", "trailing characters at line 1 column 12"},
        OverlayNameCase{"Null", "null", "invalid type: null, expected a sequence at line 1 column 4"}),
    [](const auto& info) { return info.param.name; });

TEST(OverlayWriters, WriteTheListsAsMembersOfTheCallersObject) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  // JSON has no infinity, so an infinite end is written as null. The key is an argument because
  // turns and first_turns share this writer, while the names writer fixes its own key.
  serialize_overlay_turns(writer, "turns", {{0, 1.5, 2.0}, {1, 3.0, std::numeric_limits<double>::infinity()}});
  serialize_overlay_turns(writer, "first_turns", {});
  serialize_overlay_names(writer, {{0, 1, std::nullopt}, {1, 2, "v-9"}});
  writer.end_object();
  EXPECT_EQ(writer.take_text(),
            R"({"turns":[{"speaker":0,"start_s":1.5,"end_s":2.0},{"speaker":1,"start_s":3.0,"end_s":null}],)"
            R"("first_turns":[],"names":[{"slot":0,"ordinal":1},{"slot":1,"ordinal":2,"voice_id":"v-9"}]})");
  // An empty list still writes its key, and as the first member it gets no comma in front.
  json::Writer empty(json::Style::Compact);
  empty.begin_object();
  serialize_overlay_names(empty, {});
  empty.end_object();
  EXPECT_EQ(empty.take_text(), R"({"names":[]})");
}

}  // namespace
}  // namespace tavik::live_names
