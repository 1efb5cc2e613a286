// The key vault's voiceprint list and the speaker reference its samples and
// removed markers carry: each input with the list read or the exact error,
// the embeddings' 32-bit range, the kept members and the nesting limit.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "tavik/vault/decrypted_keys.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::vault {
namespace {

// Checks how a list of voiceprints and the speaker reference inside samples and removed markers
// are read, and what happens to embeddings too large for a float. Table cases hold either the
// expected value or the exact error text, and the alternative held decides which branch of the
// test runs. Expected voiceprints are built by small helpers, while most inputs extend one shared
// opening text. Later tests follow extra members and unreadable voiceprints through a write, and
// find the nesting limit.
Voiceprint voice(std::string id, std::string name, std::int64_t created) {
  Voiceprint v;
  v.id = std::move(id);
  v.display_name = std::move(name);
  v.created_at_unix_seconds = created;
  return v;
}

// Takes and returns the voiceprint by value so that an expected record can be built inside an
// initializer. The plain function pointer accepts only lambdas without captures.
Voiceprint with(Voiceprint v, void (*fill)(Voiceprint&)) {
  fill(v);
  return v;
}

struct ListCase {
  std::string name;
  std::string input;
  // A string here means that the read must fail with exactly this text, position included.
  std::variant<std::vector<Voiceprint>, std::string> expected;
};

class Voiceprints : public ::testing::TestWithParam<ListCase> {};
// One bad element fails the entire list; no partial list is returned.
TEST_P(Voiceprints, ReadWholeOrNotAtAll) {
  json::Reader reader(GetParam().input);
  const auto read = deserialize_voiceprints(reader);
  // get_if gives null when the case holds a list, so the pointer itself chooses between the
  // failing and the succeeding branch.
  if (const auto* error = std::get_if<std::string>(&GetParam().expected)) {
    ASSERT_FALSE(read) << GetParam().input;
    EXPECT_EQ(read.error().to_string(), *error);
  } else {
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, std::get<std::vector<Voiceprint>>(GetParam().expected));
  }
}

// The object is left open: each case appends its own members and the closing brace. Its length is
// part of the expected columns. It has 58 characters, so after the list's bracket the added text
// starts at column 60, and the string in `,"vector":["1"]` ends at column 73. Changing a name or
// value here shifts those numbers.
const std::string HEAD = R"({"id":"v","display_name":"Ann","created_at_unix_seconds":1)";

// Required members are reported one at a time, `display_name` before the time. A repeated `id`
// fails at once, before the missing members are noticed. Times must be written as integers, so
// even 5.0 is refused, and 9223372036854775808 is one above the largest i64. An optional may be
// null, but `session_ids` may not.
INSTANTIATE_TEST_SUITE_P(
    VoiceprintList, Voiceprints,
    ::testing::Values(
        ListCase{"Empty", "[]", std::vector<Voiceprint>{}},
        ListCase{"OnlyRequired", "[" + HEAD + "}]", std::vector<Voiceprint>{voice("v", "Ann", 1)}},
        ListCase{"NullOptionals", "[" + HEAD + R"(,"email":null,"contact_id":null,"updated_at_unix_seconds":null}])",
                 std::vector<Voiceprint>{voice("v", "Ann", 1)}},
        ListCase{
            "ThreeShapesSideBySide",
            "[" + HEAD + R"(,"vector":[1,2],"vectors":[[]],"samples":[{"model":"m","v":"AA==","at":2}]}])",
            std::vector<Voiceprint>{
                with(voice("v", "Ann", 1),
                     [](Voiceprint& v) {
                       // Reading keeps the three forms apart: `vector`, `vectors` and `samples`
                       // may all be filled at once, and nothing is converted or merged at this
                       // stage.
                       v.vector = {1.0f, 2.0f};
                       v.vectors = {{}};
                       v.samples = {Sample{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "m", "AA==", 2, {}}};
                     })}},
        ListCase{"NegativeCreatedTime", R"([{"id":"v","display_name":"Ann","created_at_unix_seconds":-5}])",
                 std::vector<Voiceprint>{voice("v", "Ann", -5)}},
        ListCase{"LargestFloat", "[" + HEAD + R"(,"vector":[3.4028234663852886e38,-1e-50]}])",
                 std::vector<Voiceprint>{with(voice("v", "Ann", 1),
                                              [](Voiceprint& v) {
                                                // The range check looks at size, not precision: the
                                                // largest float is still accepted, and -1e-50, too
                                                // small for a float, becomes a negative zero instead
                                                // of an error.
                                                v.vector = {std::numeric_limits<float>::max(), -0.0f};
                                              })}},
        ListCase{"RepeatedUnknownKeepsTheLast", "[" + HEAD + R"(,"note":1,"note":"b"}])",
                 std::vector<Voiceprint>{with(voice("v", "Ann", 1),
                                              [](Voiceprint& v) {
                                                // Only unknown names may repeat, and the later value
                                                // wins: `note` ends as "b", not 1. A repeated known
                                                // name such as `id` is an error.
                                                v.extra = {{"note", json::Value("b")}};
                                              })}},
        ListCase{"Null", "null", "invalid type: null, expected a sequence at line 1 column 4"},
        ListCase{"MissingNameAndTime", R"([{"id":"v"}])", "missing field `display_name` at line 1 column 11"},
        ListCase{"NameNull", R"([{"id":"v","display_name":null}])",
                 "invalid type: null, expected a string at line 1 column 30"},
        ListCase{"EmbeddingString", "[" + HEAD + R"(,"vector":["1"]}])",
                 "invalid type: string \"1\", expected f32 at line 1 column 73"},
        ListCase{"EmbeddingNull", "[" + HEAD + R"(,"vectors":[[null]]}])",
                 "invalid type: null, expected f32 at line 1 column 76"},
        ListCase{"EmbeddingBeyondF32", "[" + HEAD + R"(,"vector":[0.5,1e39]}])",
                 "invalid value: floating point `1e39`, expected f32 at line 1 column 78"},
        ListCase{"NegativeEmbeddingBeyondF32", "[" + HEAD + R"(,"vectors":[[],[-3.5e38]]}])",
                 "invalid value: floating point `-3.5e38`, expected f32 at line 1 column 82"},
        ListCase{"TimeFraction", R"([{"id":"v","display_name":"d","created_at_unix_seconds":1.5}])",
                 "invalid type: floating point `1.5`, expected i64 at line 1 column 59"},
        ListCase{"TimeWholeFloat", R"([{"id":"v","display_name":"d","created_at_unix_seconds":5.0}])",
                 "invalid type: floating point `5.0`, expected i64 at line 1 column 59"},
        ListCase{"TimeAboveI64", R"([{"id":"v","display_name":"d","created_at_unix_seconds":9223372036854775808}])",
                 "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 75"},
        ListCase{"SessionIdsNull", "[" + HEAD + R"(,"session_ids":null}])",
                 "invalid type: null, expected a sequence at line 1 column 78"},
        ListCase{"IdTwice", R"([{"id":"v","id":"w"}])", "duplicate field `id` at line 1 column 15"},
        ListCase{"AnArrayElement", R"([["v","Ann"]])",
                 "invalid type: sequence, expected struct Voiceprint at line 1 column 1"},
        ListCase{"SampleNotAnObject", "[" + HEAD + R"(,"samples":[1]}])",
                 "invalid type: integer `1`, expected struct Sample at line 1 column 72"}),
    [](const auto& info) { return info.param.name; });

// The same refusal when a voiceprint arrives as a parsed value (a phone's
// voices file merged into the vault).
TEST(VoiceprintEmbedding, BeyondTheFloatRangeIsRefusedFromAParsedValueToo) {
  // Parsing to a generic value succeeds, as 1e39 fits a double; the float limit applies only when
  // the value is turned into a Voiceprint.
  const auto value = json::parse(HEAD + R"(,"vectors":[[1e39]]})");
  ASSERT_TRUE(value);
  const auto read = json::from_value<Voiceprint>(*value);
  ASSERT_FALSE(read);
  // A parsed value no longer has a place in a text, so the message ends without line and column.
  EXPECT_EQ(read.error().to_string(), "invalid value: floating point `1e39`, expected f32");
}

// Before the refusal such a value was kept as an infinity: the vault opened
// once and every later write of it failed. Now the voiceprint is not read,
// the vault still opens, and the element is kept as it was and written back.
TEST(VoiceprintEmbedding, AVaultWithAnOutOfRangeEmbeddingOpensAndWritesItBackAsRead) {
  const std::string text = R"({"schema_version":4,"providers":{},"voiceprints":[)" + HEAD + R"(,"vector":[1e39]}]})";
  const auto read = parse_decrypted_keys(text);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_TRUE(read->voiceprints.empty());
  // The refused element is held in a separate list of raw values, so the rest of the vault can be
  // read without it.
  ASSERT_EQ(read->voiceprints_unread.values.size(), 1u);
  const auto written = serialize_decrypted_keys(*read);
  ASSERT_TRUE(written) << written.error().to_string();
  // Reads the written bytes again and compares values instead of text, so the check does not
  // depend on how the writer lays out the file.
  const auto again = parse_decrypted_keys(std::string(written->begin(), written->end()));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->voiceprints.empty());
  // The element must land in the unread list again with the same content; an element lost or
  // altered by a write would show here.
  EXPECT_EQ(again->voiceprints_unread.values, read->voiceprints_unread.values);
}

TEST(VoiceprintExtraMembers, ComeBackInNameOrderWithTheirNumbers) {
  const std::string text =
      "[" + HEAD + R"(,"zeta":7,"alpha":-7,"Session":"s","mid":1.50,"big":1e2,"obj":{"b":[true,null],"a":"x"}}])";
  json::Reader reader(text);
  const auto read = deserialize_voiceprints(reader);
  ASSERT_TRUE(read) << read.error().to_string();
  // Extra members follow all known ones, with capitals first, so `Session` precedes `alpha`.
  // Integers stay integers, while numbers written as floating point are normalized but stay
  // floating: 1.50 becomes 1.5 and 1e2 becomes 100.0.
  EXPECT_EQ(json::write(read->front()).value(),
            R"({"id":"v","display_name":"Ann","email":null,"samples":[],"created_at_unix_seconds":1,)"
            R"("session_ids":[],"contact_id":null,"Session":"s","alpha":-7,"big":100.0,"mid":1.5,)"
            R"("obj":{"a":"x","b":[true,null]},"zeta":7})");
}

// Counted from the outermost bracket of the list: 127 open levels read,
// the 128th fails.
TEST(VoiceprintExtraMembers, NestUpToTheLimitAndNoFurther) {
  const auto list_with_depth = [](int levels) {
    // For 127 levels this gives 125 inner brackets, and for 128 it gives 126. The innermost array
    // is empty, so brackets alone make up the depth.
    const int inner = levels - 2;  // the list's bracket and the voiceprint's brace
    return "[" + HEAD + R"(,"deep":)" + std::string(inner, '[') + std::string(inner, ']') + "}]";
  };
  const std::string deepest_read = list_with_depth(127);
  json::Reader ok(deepest_read);
  EXPECT_TRUE(deserialize_voiceprints(ok));
  // Just one bracket pair more than the text that was read, so the two calls pin the limit from
  // both sides.
  const std::string too_deep = list_with_depth(128);
  json::Reader deep(too_deep);
  const auto refused = deserialize_voiceprints(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded");
}

struct RefCase {
  std::string name;
  std::string members;  // the members of one sample besides model, v and at
  std::variant<SpeakerRef, std::string> expected;
};

class SpeakerRefs : public ::testing::TestWithParam<RefCase> {};
TEST_P(SpeakerRefs, AreTakenFromTheSampleAfterItsOwnChecks) {
  // The text ends in `}]`, so its length minus one is the column of the sample's closing brace.
  // For `,"speaker":-1` the text has 42 characters and the error is expected at column 41.
  const std::string text = R"([{"model":"m","v":"","at":1)" + GetParam().members + "}]";
  json::Reader reader(text);
  const auto read = deserialize_voice_sample(reader);
  if (const auto* error = std::get_if<std::string>(&GetParam().expected)) {
    ASSERT_FALSE(read) << text;
    // Placed just after the sample's closing brace.
    EXPECT_EQ(read.error().to_string(), *error + " at line 1 column " + std::to_string(text.size() - 1));
  } else {
    ASSERT_TRUE(read) << read.error().to_string();
    const Sample& sample = read->front();
    // Gathers the four reference members into one value to compare them together. The initializer
    // is positional, so its order must follow the members of SpeakerRef.
    EXPECT_EQ((SpeakerRef{sample.session, sample.diarization_id, sample.speaker, sample.legacy}),
              std::get<SpeakerRef>(GetParam().expected));
  }
}
INSTANTIATE_TEST_SUITE_P(
    VoiceprintList, SpeakerRefs,
    ::testing::Values(
        RefCase{"None", "", SpeakerRef{}},
        RefCase{"All", R"(,"legacy":0,"speaker":4294967295,"diarization_id":"d","session":"s")",
                SpeakerRef{"s", "d", 4294967295u, 0}},
        RefCase{"Nulls", R"(,"session":null,"speaker":null)", SpeakerRef{}},
        RefCase{"EscapedNameIsTheMember", R"(,"\u0073ession":"s")",
                SpeakerRef{"s", std::nullopt, std::nullopt, std::nullopt}},
        RefCase{"SpeakerTwoTo32", R"(,"speaker":4294967296)", "invalid value: integer `4294967296`, expected u32"},
        RefCase{"SpeakerTwoTo64", R"(,"speaker":18446744073709551616)",
                "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        RefCase{"SpeakerNegative", R"(,"speaker":-1)", "invalid value: integer `-1`, expected u32"},
        RefCase{"SpeakerWholeFloat", R"(,"speaker":2.0)", "invalid type: floating point `2.0`, expected u32"},
        RefCase{"LegacyText", R"(,"legacy":"1")", "invalid type: string \"1\", expected u32"},
        RefCase{"SessionNumber", R"(,"session":12)", "invalid type: integer `12`, expected a string"},
        RefCase{"LegacyTwice", R"(,"legacy":1,"legacy":2)", "duplicate field `legacy`"},
        RefCase{"SessionTwiceEvenWhenNull", R"(,"session":null,"session":"s")", "duplicate field `session`"}),
    [](const auto& info) { return info.param.name; });

TEST(SpeakerRef, OwnMissingMembersComeFirstAndRefMembersNeverReachExtra) {
  // Two faults in one sample: `model` is missing and `legacy` appears twice. The missing member
  // must be the one reported, because the sample's own members are checked before the reference.
  json::Reader missing(R"([{"v":"","at":1,"legacy":1,"legacy":2}])");
  const auto read = deserialize_voice_sample(missing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "missing field `model`");

  const auto removed = json::read<std::vector<Removed>>(R"([{"voice":"vp","speaker":2,"Speaker":3,"at":4}])");
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_EQ(removed->front().speaker, 2u);
  // Names are case-sensitive, so `Speaker` is an unknown member and stays apart from `speaker`.
  EXPECT_EQ(removed->front().extra, (json::Object{{"Speaker", json::Value(3)}}));
  EXPECT_EQ(json::write(*removed).value(), R"([{"voice":"vp","speaker":2,"at":4,"Speaker":3}])");
  // Equal values do not excuse a repeat: 2 given twice is still a duplicate.
  const auto twice = json::read<std::vector<Removed>>(R"([{"voice":"vp","at":4,"speaker":2,"speaker":2}])");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "duplicate field `speaker`");

  // The held members keep input order and repeats, so a duplicate can still be noticed after the
  // whole object has been read.
  json::HeldMembers held = {{"x", json::Value(1)}, {"session", json::Value("s")}, {"x", json::Value(2)}};
  // Takes its own members out of the held ones. It must therefore run before the extra members are
  // collected, or `session` would end up among them.
  const auto ref = deserialize_speaker_ref(held);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->session, "s");
  // Only `x` is left, and its last value, 2, wins over 1.
  EXPECT_EQ(json::collect_extra_members(held), (json::Object{{"x", json::Value(2)}}));
}

}  // namespace
}  // namespace tavik::vault
