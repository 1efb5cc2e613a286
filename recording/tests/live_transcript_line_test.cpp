// One line of the live transcript file: exact compact text and the reading
// rules of its members.

#include "tavik/recording/live_transcript_line.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tavik::recording {
namespace {

// Pins the JSON form of a live transcript line in both directions: writing gives exact compact
// text, and reading that text gives an equal line. Two builders supply the lines for the round
// trip, and further tests read whole lines to cover defaults, refusals and the array form. The
// readers of a track, a kind and a word list are also called on parsed values through one shared
// checker. Some refusal texts are expected on both routes, so a changed wording can fail in two
// suites.
LiveTranscriptLine interim_line() {
  LiveTranscriptLine line;
  line.track = LiveTrack::System;
  line.start_ms = 1000;
  line.end_ms = 2500;
  line.text = "so \"we\" agree";
  line.final = false;
  line.received_at_unix = 1704099601;
  // The same moment as the member above with 234 ms added. It does not fit in 32 bits, unlike the
  // start and end times, which are read as u32.
  line.received_at_ms = 1704099601234;
  line.engine = "whisper";
  line.model = "base.en";
  line.kind = LiveLineKind::Interim;
  return line;
}

// Starts from the interim line, so a change there reaches both rows of the round trip. The final
// flag and the kind are separate members and are set together here. The words lie within the
// line's span of 1000 to 2500 ms.
LiveTranscriptLine final_line() {
  LiveTranscriptLine line = interim_line();
  line.track = LiveTrack::Mic;
  line.final = true;
  line.kind = LiveLineKind::Final;
  line.words = {LiveWord{"so", 1000, 1200}, LiveWord{"agree", 2000, 2500}};
  return line;
}

struct LineCase {
  std::string name;
  LiveTranscriptLine line;
  std::string text;
};

class LiveTranscriptLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(LiveTranscriptLines, WriteInMemberOrderAndReadBack) {
  EXPECT_EQ(serialize_live_transcript_line(GetParam().line), GetParam().text);
  // Compares the read result with a plain line, so a failed read counts as unequal.
  EXPECT_EQ(json::read<LiveTranscriptLine>(GetParam().text), GetParam().line);
}

// An empty word list is not written at all: the first row ends with kind, and only the second has
// a words member. Quotes inside the text come out escaped.
INSTANTIATE_TEST_SUITE_P(
    LiveTranscriptLineRecords, LiveTranscriptLines,
    ::testing::Values(
        LineCase{"InterimWithoutWords", interim_line(),
                 R"({"track":"system","start_ms":1000,"end_ms":2500,"text":"so \"we\" agree","final":false,)"
                 R"("received_at_unix":1704099601,"received_at_ms":1704099601234,"engine":"whisper","model":"base.en",)"
                 R"("kind":"interim"})"},
        LineCase{"FinalWithWords", final_line(),
                 R"({"track":"mic","start_ms":1000,"end_ms":2500,"text":"so \"we\" agree","final":true,)"
                 R"("received_at_unix":1704099601,"received_at_ms":1704099601234,"engine":"whisper","model":"base.en",)"
                 R"("kind":"final","words":[{"text":"so","start_ms":1000,"end_ms":1200},)"
                 R"({"text":"agree","start_ms":2000,"end_ms":2500}]})"}),
    [](const auto& info) { return info.param.name; });

// Six of the eleven members are enough for a line. The other five fall back to zero, empty texts,
// the Final kind and no words, so lines written without them still read.
TEST(LiveTranscriptLineReading, DefaultsTheLaterMembers) {
  const auto line = json::read<LiveTranscriptLine>(
      R"({"track":"mic","start_ms":1,"end_ms":2,"text":"t","final":true,"received_at_unix":3})");
  ASSERT_TRUE(line) << line.error().to_string();
  EXPECT_EQ(line->received_at_ms, 0);
  EXPECT_EQ(line->engine, "");
  EXPECT_EQ(line->model, "");
  EXPECT_EQ(line->kind, LiveLineKind::Final);
  EXPECT_TRUE(line->words.empty());
}

TEST(LiveTranscriptLineReading, RefusesUnknownTracksAndKinds) {
  const auto track = json::read<LiveTranscriptLine>(
      R"({"track":"mic_aec","start_ms":1,"end_ms":2,"text":"t","final":true,"received_at_unix":3})");
  ASSERT_FALSE(track);
  EXPECT_EQ(track.error().message(), "unknown variant `mic_aec`, expected `mic` or `system`");
  // A missing kind has a default, but an unknown one is refused and does not fall back to it.
  const auto kind = json::read<LiveTranscriptLine>(
      R"({"track":"mic","start_ms":1,"end_ms":2,"text":"t","final":true,"received_at_unix":3,"kind":"partial"})");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message(), "unknown variant `partial`, expected `final` or `interim`");
}

// The members a line reads from their parsed values, each as a table of
// parsed inputs with the value read or the whole error (no position).
template <class T>
struct ValueCase {
  std::string name;
  std::string input;
  // The type held decides what the row expects: a T is the value to be read, a string is the
  // error. T can't be std::string itself, since the lookup by type below needs the two
  // alternatives to differ.
  std::variant<T, std::string> expected;
};

template <class T, class Read>
void check_value(const ValueCase<T>& c, Read read) {
  const auto value = json::parse(c.input);
  // A row whose input is not valid JSON fails here, before the reader under test is called.
  ASSERT_TRUE(value) << c.input;
  const auto got = read(*value);
  if (const auto* error = std::get_if<std::string>(&c.expected)) {
    ASSERT_FALSE(got) << c.input;
    // A parsed value no longer knows its place in a text, so the error must not claim one.
    EXPECT_FALSE(got.error().has_position());
    EXPECT_EQ(got.error().to_string(), *error);
  } else {
    ASSERT_TRUE(got) << c.input << ": " << got.error().to_string();
    EXPECT_EQ(*got, std::get<T>(c.expected));
  }
}

using TrackCase = ValueCase<LiveTrack>;
class LiveTracks : public ::testing::TestWithParam<TrackCase> {};
TEST_P(LiveTracks, ReadFromTheParsedValue) { check_value(GetParam(), value_read_live_track); }
// A track reads from its bare name or from an object with that name as its single key and null as
// the value. An object with no key or two keys is refused for the count, even when both names are
// valid; {"mic":1} has a good key and fails on its value.
INSTANTIATE_TEST_SUITE_P(
    LiveLineValues, LiveTracks,
    ::testing::Values(TrackCase{"Mic", R"("mic")", LiveTrack::Mic},
                      TrackCase{"SystemObject", R"({"system":null})", LiveTrack::System},
                      TrackCase{"EchoCancelledIsNoLiveTrack", R"("mic_aec")",
                                "unknown variant `mic_aec`, expected `mic` or `system`"},
                      TrackCase{"WrongCase", R"("Mic")", "unknown variant `Mic`, expected `mic` or `system`"},
                      TrackCase{"EmptyObject", "{}", "invalid value: map, expected map with a single key"},
                      TrackCase{"TwoMembers", R"({"mic":null,"system":null})",
                                "invalid value: map, expected map with a single key"},
                      TrackCase{"MemberNotNull", R"({"mic":1})", "invalid type: integer `1`, expected unit"},
                      TrackCase{"Number", "3", "invalid type: integer `3`, expected string or map"},
                      TrackCase{"Null", "null", "invalid type: null, expected string or map"}),
    [](const auto& info) { return info.param.name; });

using KindCase = ValueCase<LiveLineKind>;
class LiveKinds : public ::testing::TestWithParam<KindCase> {};
TEST_P(LiveKinds, ReadFromTheParsedValue) { check_value(GetParam(), value_read_live_kind); }
// The kind takes the same two forms as the track, a bare name or a single key with null, and is as
// strict about capitals.
INSTANTIATE_TEST_SUITE_P(
    LiveLineValues, LiveKinds,
    ::testing::Values(KindCase{"Final", R"("final")", LiveLineKind::Final},
                      KindCase{"InterimObject", R"({"interim":null})", LiveLineKind::Interim},
                      KindCase{"EmptyObject", "{}", "invalid value: map, expected map with a single key"},
                      KindCase{"TwoMembers", R"({"final":null,"interim":null})",
                               "invalid value: map, expected map with a single key"},
                      KindCase{"Number", "3", "invalid type: integer `3`, expected string or map"},
                      KindCase{"WrongCase", R"("Final")", "unknown variant `Final`, expected `final` or `interim`"},
                      KindCase{"MemberNotNull", R"({"final":true})", "invalid type: boolean `true`, expected unit"}),
    [](const auto& info) { return info.param.name; });

using WordsCase = ValueCase<std::vector<LiveWord>>;
class LiveWords : public ::testing::TestWithParam<WordsCase> {};
TEST_P(LiveWords, ReadFromTheParsedValue) { check_value(GetParam(), value_read_word_list); }
// One list may mix words given as arrays and as objects. An object may carry extra members, but an
// array must have exactly three elements. Times are u32: 4294967296 is 2^32, one past the largest,
// and is refused for its value, as is -1. The number 1.0 is refused for its type although it is
// whole.
INSTANTIATE_TEST_SUITE_P(
    LiveLineValues, LiveWords,
    ::testing::Values(
        WordsCase{"BothForms", R"([["hi",0,10],{"text":"ho","start_ms":10,"end_ms":20,"x":[1]}])",
                  std::vector<LiveWord>{{"hi", 0, 10}, {"ho", 10, 20}}},
        WordsCase{"Empty", "[]", std::vector<LiveWord>{}},
        WordsCase{"FourElements", R"([["hi",0,10,20]])", "invalid length 4, expected fewer elements in array"},
        WordsCase{"TwoElements", R"([["hi",0]])", "invalid length 2, expected struct Word with 3 elements"},
        WordsCase{"NotAList", R"({"text":"hi"})", "invalid type: map, expected a sequence"},
        WordsCase{"AString", R"(["hi"])", "invalid type: string \"hi\", expected struct Word"},
        WordsCase{"TimeTwoTo32", R"([["hi",4294967296,0]])", "invalid value: integer `4294967296`, expected u32"},
        WordsCase{"TimeNegative", R"([["hi",-1,0]])", "invalid value: integer `-1`, expected u32"},
        WordsCase{"TimeFraction", R"([["hi",1.0,0]])", "invalid type: floating point `1.0`, expected u32"},
        WordsCase{"TimeText", R"([["hi","1",0]])", "invalid type: string \"1\", expected u32"},
        WordsCase{"MissingEnd", R"([{"text":"hi","start_ms":0}])", "missing field `end_ms`"}),
    [](const auto& info) { return info.param.name; });

// A whole line is read from its text, so a repeated key still makes it
// unreadable, while its track, words and kind keep the texts of parsed
// values.
struct LineErrorCase {
  std::string name;
  std::string line;
  std::string error;
};
class LiveLineRefuses : public ::testing::TestWithParam<LineErrorCase> {};
TEST_P(LiveLineRefuses, WithTheReaderText) {
  const auto read = json::read<LiveTranscriptLine>(GetParam().line);
  ASSERT_FALSE(read) << GetParam().line;
  // Only the message is compared; the tables of parsed values also require that the error has no
  // position.
  EXPECT_EQ(read.error().message(), GetParam().error);
}
// Holds the five members that follow the track, without braces or outer commas. The rows that use
// it add those themselves, so the fault lies in the part written in the row.
const std::string LINE_TAIL = R"("start_ms":1,"end_ms":2,"text":"t","final":true,"received_at_unix":3)";
// A null kind is refused although a missing one has a default, and a repeated key is refused even
// with equal values. The number 18446744073709551616 is 2^64, too large for a 64-bit integer, so
// it is read as floating point and refused for its type, not its value. That row also lacks other
// members, yet the bad start is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    LiveLineValues, LiveLineRefuses,
    ::testing::Values(LineErrorCase{"TrackNumber", R"({"track":3,)" + LINE_TAIL + "}",
                                    "invalid type: integer `3`, expected string or map"},
                      LineErrorCase{"TrackTwoMembers", R"({"track":{"mic":null,"system":null},)" + LINE_TAIL + "}",
                                    "invalid value: map, expected map with a single key"},
                      LineErrorCase{"LongWord", R"({"track":"mic",)" + LINE_TAIL + R"(,"words":[["hi",0,10,20]]})",
                                    "invalid length 4, expected fewer elements in array"},
                      LineErrorCase{"KindNull", R"({"track":"mic",)" + LINE_TAIL + R"(,"kind":null})",
                                    "invalid type: null, expected string or map"},
                      LineErrorCase{"KeyTwice", R"({"track":"mic","track":"mic",)" + LINE_TAIL + "}",
                                    "duplicate field `track`"},
                      LineErrorCase{"ArrayTooShort", R"(["mic",1,2,"t",true])",
                                    "invalid length 5, expected struct LiveTranscriptLine with 11 elements"},
                      LineErrorCase{"StartTwoTo64", R"({"track":"mic","start_ms":18446744073709551616})",
                                    "invalid type: floating point `1.8446744073709552e19`, expected u32"}),
    [](const auto& info) { return info.param.name; });

// The array holds all eleven members in the order they are written. Its nested values may use
// either form: the kind comes as an object and the word as an array.
TEST(LiveTranscriptLineReading, ReadsTheArrayFormWithItsKindFromAValue) {
  const auto line =
      json::read<LiveTranscriptLine>(R"(["system",4,5,"e",false,6,7,"w","m",{"interim":null},[["e",4,5]]])");
  ASSERT_TRUE(line) << line.error().to_string();
  EXPECT_EQ(line->track, LiveTrack::System);
  EXPECT_EQ(line->kind, LiveLineKind::Interim);
  // The outer parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(line->words, (std::vector<LiveWord>{{"e", 4, 5}}));
}

}  // namespace
}  // namespace tavik::recording
