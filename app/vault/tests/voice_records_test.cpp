// Samples, removed markers and tombstones: the session members picked from
// the rest, kept extra members and the tombstone list of the shared files.

#include <gtest/gtest.h>

#include <string>

#include "tavik/vault/tombstone.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::vault {
namespace {

// Runs the readers and writers of samples, removed markers and tombstones on short JSON texts and
// compares records, rewritten text and errors exactly. The table-driven suites each pass an input
// through a json::Reader and check that the read succeeded or failed before touching the result.
// One error struct serves both refusing suites, which compare different forms of the error. Single
// tests cover the removed markers, a voiceprint with no embeddings and the tombstone list placed
// into a file object.
struct SampleCase {
  std::string name;
  std::string input;
  Sample expected;
  // Compared character for character, so it pins the member order and the leaving out of absent
  // optionals, whatever order the input had.
  std::string rewritten;
};

class SampleReads : public ::testing::TestWithParam<SampleCase> {};
TEST_P(SampleReads, AndWritesBackInTableOrder) {
  json::Reader reader(GetParam().input);
  const auto samples = deserialize_voice_sample(reader);
  ASSERT_TRUE(samples) << samples.error().to_string();
  ASSERT_EQ(samples->size(), 1u);
  // The record is compared before the text, so a member stored in the wrong place shows up even if
  // it would be written back unchanged.
  EXPECT_EQ(samples->front(), GetParam().expected);
  EXPECT_EQ(json::write(*samples).value(), GetParam().rewritten);
}
// A known optional that is null reads as absent and is not written, while an unknown null such as
// `aa` is kept. Name order puts capitals first: `Zed`, `aa`, `zz`. Nested objects are sorted as
// well, so {"b":2,"a":1} comes back as {"a":1,"b":2}.
INSTANTIATE_TEST_SUITE_P(
    VoiceRecords, SampleReads,
    ::testing::Values(
        SampleCase{"OnlyTheRequiredMembers", R"([{"at":5,"v":"AA==","model":"m"}])",
                   Sample{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "m", "AA==", 5, {}},
                   R"([{"model":"m","v":"AA==","at":5}])"},
        SampleCase{"SessionMembersFromAnyPlace",
                   R"([{"speaker":3,"model":"m","legacy":null,"session":"s","v":"","diarization_id":null,"at":-1}])",
                   Sample{"s", std::nullopt, 3, std::nullopt, "m", "", -1, {}},
                   R"([{"session":"s","speaker":3,"model":"m","v":"","at":-1}])"},
        SampleCase{"UnknownMembersKeptAfterTheKnownInNameOrder",
                   R"([{"zz":[1],"model":"m","Zed":{"b":2,"a":1},"v":"x","at":1,"legacy":4,"aa":null}])",
                   Sample{std::nullopt, std::nullopt, std::nullopt, 4, "m", "x", 1,
                          json::Object{{"zz", json::Value(json::Array{json::Value(1)})},
                                       {"Zed", json::Value(json::Object{{"a", json::Value(1)}, {"b", json::Value(2)}})},
                                       {"aa", json::Value()}}},
                   R"([{"legacy":4,"model":"m","v":"x","at":1,"Zed":{"a":1,"b":2},"aa":null,"zz":[1]}])"}),
    [](const auto& info) { return info.param.name; });

struct VoiceErrorCase {
  std::string input;
  // Holds the text with its position for SampleRefuses, but only the message for TombstoneRefuses.
  std::string error;
};

class SampleRefuses : public ::testing::TestWithParam<VoiceErrorCase> {};
TEST_P(SampleRefuses, WithTheReaderText) {
  json::Reader reader(GetParam().input);
  const auto samples = deserialize_voice_sample(reader);
  ASSERT_FALSE(samples) << GetParam().input;
  EXPECT_EQ(samples.error().to_string(), GetParam().error);
}
// The column tells when a check runs. The repeated `at` fails at column 33, the end of its second
// name, before its value is read. A wrong `speaker` or `session` fails only at the sample's
// closing brace, column 42 for `-1`, because those members are checked after the sample's own.
INSTANTIATE_TEST_SUITE_P(
    VoiceRecords, SampleRefuses,
    ::testing::Values(
        VoiceErrorCase{R"(null)", "invalid type: null, expected a sequence at line 1 column 4"},
        VoiceErrorCase{R"([5])", "invalid type: integer `5`, expected struct Sample at line 1 column 2"},
        VoiceErrorCase{R"([["m","v",1]])", "invalid type: sequence, expected struct Sample at line 1 column 1"},
        VoiceErrorCase{R"([{"model":"m","at":1}])", "missing field `v` at line 1 column 21"},
        VoiceErrorCase{R"([{"v":"x","at":1}])", "missing field `model` at line 1 column 17"},
        VoiceErrorCase{R"([{"model":"m","v":"x","at":1,"at":2}])", "duplicate field `at` at line 1 column 33"},
        VoiceErrorCase{R"([{"model":"m","v":"x","at":1,"speaker":-1}])",
                       "invalid value: integer `-1`, expected u32 at line 1 column 42"},
        VoiceErrorCase{R"([{"model":"m","v":"x","at":1,"session":7}])",
                       "invalid type: integer `7`, expected a string at line 1 column 41"}));

TEST(VoiceRecords, RemovedMarkersKeepTheirSessionAndExtraMembers) {
  const std::string text = R"([{"note":"n","at":3,"diarization_id":"d","voice":"vp"}])";
  const auto removed = json::read<std::vector<Removed>>(text);
  ASSERT_TRUE(removed) << removed.error().to_string();
  ASSERT_EQ(removed->size(), 1u);
  // `note` is not a member of the marker, so it lands in the extra object; the absent session,
  // speaker and legacy stay empty.
  EXPECT_EQ(removed->front(), (Removed{"vp", std::nullopt, "d", std::nullopt, std::nullopt, 3,
                                       json::Object{{"note", json::Value("n")}}}));
  // The session members are written between `voice` and `at`, and extra members come last.
  EXPECT_EQ(json::write(*removed).value(), R"([{"voice":"vp","diarization_id":"d","at":3,"note":"n"}])");
  const auto missing = json::read<std::vector<Removed>>(R"([{"at":3}])");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `voice`");
}

TEST(VoiceRecords, AVoiceprintWithoutEmbeddingsWritesNeitherMember) {
  Voiceprint voice;
  voice.id = "v";
  voice.display_name = "D";
  // Empty `vector` and `vectors` are left out, as is the unset update time, whereas empty
  // `samples` and `session_ids` are written as [] and the absent email and contact as null.
  EXPECT_EQ(json::write(voice).value(),
            R"({"id":"v","display_name":"D","email":null,"samples":[],"created_at_unix_seconds":0,)"
            R"("session_ids":[],"contact_id":null})");
}

TEST(Tombstones, ReadInInputOrderWithExtraMembers) {
  json::Reader reader(R"([{"id":"b","at":2,"into":null},{"x":1,"at":-3,"id":"a","into":"c"}])");
  const auto tombstones = deserialize_tombstone(reader);
  ASSERT_TRUE(tombstones) << tombstones.error().to_string();
  // The list is not sorted by id or time: `b` stays ahead of `a`. A null `into` equals an absent
  // one, and negative times are accepted.
  EXPECT_EQ(*tombstones, (std::vector<Tombstone>{Tombstone{"b", 2, std::nullopt, {}},
                                                 Tombstone{"a", -3, "c", json::Object{{"x", json::Value(1)}}}}));
}

class TombstoneRefuses : public ::testing::TestWithParam<VoiceErrorCase> {};
TEST_P(TombstoneRefuses, WithTheReaderText) {
  json::Reader reader(GetParam().input);
  const auto tombstones = deserialize_tombstone(reader);
  ASSERT_FALSE(tombstones) << GetParam().input;
  EXPECT_EQ(tombstones.error().message(), GetParam().error);
  // The column is not pinned here, only that the error carries a position.
  EXPECT_TRUE(tombstones.error().has_position());
}
// For an empty object `id` is reported before `at`. A second `into` is refused even when it is
// null, so a repeat never clears the first value.
INSTANTIATE_TEST_SUITE_P(
    Tombstones, TombstoneRefuses,
    ::testing::Values(VoiceErrorCase{"null", "invalid type: null, expected a sequence"},
                      VoiceErrorCase{"{}", "invalid type: map, expected a sequence"},
                      VoiceErrorCase{R"(["a"])", "invalid type: string \"a\", expected struct Tombstone"},
                      VoiceErrorCase{R"([{"at":1}])", "missing field `id`"},
                      VoiceErrorCase{"[{}]", "missing field `id`"},
                      VoiceErrorCase{R"([{"id":"a"}])", "missing field `at`"},
                      VoiceErrorCase{R"([{"id":"a","at":1,"id":"b"}])", "duplicate field `id`"},
                      VoiceErrorCase{R"([{"id":"a","at":1,"into":"b","into":null}])", "duplicate field `into`"}));

TEST(Tombstones, ReplaceTheDeletedMemberInNameOrder) {
  // The old `deleted` value is not even a list, which shows that it is replaced rather than
  // appended to; `tags` must survive.
  json::Object file{{"deleted", json::Value("old")}, {"tags", json::Value(json::Array{})}};
  serialize_tombstone(
      {Tombstone{"t2", 9, std::nullopt, {}}, Tombstone{"t1", 4, "t3", json::Object{{"b", json::Value(0)}}}}, file);
  // Tombstones keep the order given, t2 before t1, but the members inside each are sorted by name,
  // so the extra `b` falls between `at` and `id`.
  EXPECT_EQ(json::write(json::Value(file)).value(),
            R"({"deleted":[{"at":9,"id":"t2"},{"at":4,"b":0,"id":"t1","into":"t3"}],"tags":[]})");
}

}  // namespace
}  // namespace tavik::vault
