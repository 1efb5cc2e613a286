// The calendar subscriptions, deletion markers and removed-sample markers of
// the vault's content as JSON text holds them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik/vault/calendar_subscription.h"
#include "tavik/vault/tombstone.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::vault {
namespace {

// Gives an empty string for success, so an input that is wrongly accepted shows up as a mismatch
// with the expected error.
template <class T>
std::string outcome(const json::Result<T>& result) {
  return result ? "" : result.error().message();
}

// Reads a whole list, although the function it calls is named in the singular.
json::Result<std::vector<CalendarSubscription>> subscriptions(std::string_view text) {
  json::Reader reader(text);
  return deserialize_calendar_subscription(reader);
}

TEST(CalendarSubscriptions, ThreeTextsReadTheSameInBothForms) {
  // id, name and url are the three texts a record must give. The others fall back to enabled, the
  // default colour, no tag and empty lists.
  const CalendarSubscription expected{"c1", "Work", "webcal://x", true, "#5BA3D0", std::nullopt, {}, {}};
  EXPECT_EQ(default_calendar_color(), "#5BA3D0");
  EXPECT_EQ(subscriptions(R"([{"id":"c1","name":"Work","url":"webcal://x"}])"),
            std::vector<CalendarSubscription>{expected});
  // A record may also be an array with its values in field order; the trailing ones can be left
  // out.
  EXPECT_EQ(subscriptions(R"([["c1","Work","webcal://x"]])"), std::vector<CalendarSubscription>{expected});
  // The first record gives all seven values by position, the second gives members in mixed order
  // plus an unknown `etag`.
  const auto full = subscriptions(R"([["c1","Work","webcal://x",false,"",null,["u1","u1"]],)"
                                  R"({"tag_id":null,"enabled":false,"url":"","name":"","id":"c2","etag":[1]}])");
  ASSERT_TRUE(full) << full.error().to_string();
  // An explicit empty colour stays empty, since the default is for an absent one, and the repeated
  // "u1" is not merged.
  EXPECT_EQ(full->at(0), (CalendarSubscription{"c1", "Work", "webcal://x", false, "", std::nullopt, {"u1", "u1"}, {}}));
  EXPECT_EQ(full->at(1).tag_id, std::nullopt);
  EXPECT_FALSE(full->at(1).enabled);
  EXPECT_EQ(full->at(1).color_hex, "#5BA3D0");
  // Writing uses a fixed member order whatever the input had, fills in the defaults, and puts the
  // unknown `etag` last so that it is not lost.
  EXPECT_EQ(json::write(full->at(1)),
            R"({"id":"c2","name":"","url":"","enabled":false,"color_hex":"#5BA3D0","tag_id":null,)"
            R"("dismissed_event_uids":[],"etag":[1]})");
}

// One error case, shared by the subscription and the marker tests: the suffix of the test's name,
// the list's JSON text, and the exact error.
struct Case {
  std::string name;
  std::string input;
  std::string error;
};

class CalendarSubscriptionErrors : public ::testing::TestWithParam<Case> {};

TEST_P(CalendarSubscriptionErrors, AreWordedExactly) {
  EXPECT_EQ(outcome(subscriptions(GetParam().input)), GetParam().error);
}

// Two values are too few, while an eighth is reported as trailing characters because reading stops
// after seven. Null is refused for the colour, the switch and the dismissed list, although tag_id
// accepts it. IdTwice also lacks name and url, yet the duplicate is reported, as it is met before
// the object ends.
INSTANTIATE_TEST_SUITE_P(
    CalendarSubscriptions, CalendarSubscriptionErrors,
    ::testing::Values(
        Case{"TwoElementArray", R"([["c1","Work"]])",
             "invalid length 2, expected struct CalendarSubscription with 7 elements"},
        Case{"EmptyArray", R"([[]])", "invalid length 0, expected struct CalendarSubscription with 7 elements"},
        Case{"EightElementArray", R"([["c","n","u",true,"#fff",null,[],1]])", "trailing characters"},
        Case{"NullColour", R"([{"id":"c","name":"n","url":"u","color_hex":null}])",
             "invalid type: null, expected a string"},
        Case{"NullEnabled", R"([{"id":"c","name":"n","url":"u","enabled":null}])",
             "invalid type: null, expected a boolean"},
        Case{"NullDismissed", R"([{"id":"c","name":"n","url":"u","dismissed_event_uids":null}])",
             "invalid type: null, expected a sequence"},
        Case{"NumericDismissed", R"([{"id":"c","name":"n","url":"u","dismissed_event_uids":["a",2]}])",
             "invalid type: integer `2`, expected a string"},
        Case{"IdTwice", R"([{"id":"c","id":"d"}])", "duplicate field `id`"},
        Case{"NullList", "null", "invalid type: null, expected a sequence"},
        Case{"ElementNotARecord", R"(["c"])", "invalid type: string \"c\", expected struct CalendarSubscription"}),
    [](const auto& info) { return info.param.name; });

// --- deletion and removal markers ------------------------------------------

json::Result<std::vector<Tombstone>> tombstones(std::string_view text) {
  json::Reader reader(text);
  return deserialize_tombstone(reader);
}

json::Result<std::vector<Removed>> removed(std::string_view text) {
  json::Reader reader(text);
  return deserialize_voice_removed(reader);
}

TEST(Markers, TombstonesKeepWhatTheyDoNotName) {
  EXPECT_EQ(tombstones(R"([{"id":"t1","at":1700000000}])"),
            (std::vector<Tombstone>{Tombstone{"t1", 1700000000, std::nullopt, {}}}));
  const auto merged = tombstones(R"([{"id":"t1","at":5,"into":"t2","why":"merge","n":[1,2]}])");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->at(0).into, "t2");
  // Members without a field of their own are kept in `extra`. They come out as n, why, although
  // the input had why first.
  EXPECT_EQ(json::write(json::Value(merged->at(0).extra)), R"({"n":[1,2],"why":"merge"})");
  const auto repeated = tombstones(R"([{"id":"t1","at":5,"x":1,"x":2}])");
  ASSERT_TRUE(repeated);
  // A repeated unknown member is accepted and its last value wins, while a repeated `id` is an
  // error in the cases below.
  EXPECT_EQ(repeated->at(0).extra, (json::Object{{"x", json::Value(2)}}));
  // The time is a signed number, so a negative one is read as it stands.
  EXPECT_EQ(tombstones(R"([{"id":"t","at":-5}])")->at(0).at, -5);
}

TEST(Markers, RemovedMarkersTakeTheirSampleMembersOutOfTheKeptOnes) {
  const auto read = removed(R"([{"voice":"voice1","at":9,"session":"s1","speaker":2,"note":true},)"
                            R"({"voice":"v","at":1,"speaker":null}])");
  ASSERT_TRUE(read) << read.error().to_string();
  // session and speaker have fields of their own, so `extra` holds just `note`. If they stayed
  // there as well, a rewrite would give them twice.
  EXPECT_EQ(read->at(0), (Removed{"voice1", "s1", std::nullopt, 2, std::nullopt, 9,
                                  json::Object{{"note", json::Value(true)}}}));
  // A null speaker reads the same as an absent one.
  EXPECT_EQ(read->at(1).speaker, std::nullopt);
}

class MarkerErrors : public ::testing::TestWithParam<Case> {};

TEST_P(MarkerErrors, AreWordedExactly) {
  const std::string& input = GetParam().input;
  // Picks the reader by looking for "voice" anywhere in the input, so a removed-sample case must
  // contain that word. RemovedWithoutVoiceOrAt therefore has it as the value of its session.
  const auto error = input.find("voice") != std::string::npos ? outcome(removed(input)) : outcome(tombstones(input));
  EXPECT_EQ(error, GetParam().error);
}

// The numbers sit just past the limits: 9223372036854775808 is one more than the largest i64,
// 4294967296 one more than the largest u32. They are invalid values, while 1.5 and even the whole
// 1.0 are an invalid type. Unlike subscriptions, markers have no array form. When both required
// members are missing, `id` or `voice` is reported before `at`.
INSTANTIATE_TEST_SUITE_P(
    Markers, MarkerErrors,
    ::testing::Values(
        Case{"TombstoneAtOnly", R"([{"at":5}])", "missing field `id`"},
        Case{"TombstoneEmpty", R"([{}])", "missing field `id`"},
        Case{"TombstoneIdOnly", R"([{"id":"t1"}])", "missing field `at`"},
        Case{"TombstoneArray", R"([["t1",5]])", "invalid type: sequence, expected struct Tombstone"},
        Case{"TombstoneFractionalAt", R"([{"id":"t1","at":1.5}])", "invalid type: floating point `1.5`, expected i64"},
        Case{"TombstoneAtPastI64", R"([{"id":"t1","at":9223372036854775808}])",
             "invalid value: integer `9223372036854775808`, expected i64"},
        Case{"TombstoneIdTwice", R"([{"id":"t1","id":"t2","at":5}])", "duplicate field `id`"},
        Case{"RemovedNegativeSpeaker", R"([{"voice":"v","at":1,"speaker":-1}])",
             "invalid value: integer `-1`, expected u32"},
        Case{"RemovedSpeakerPastU32", R"([{"voice":"v","at":1,"speaker":4294967296}])",
             "invalid value: integer `4294967296`, expected u32"},
        Case{"RemovedFractionalSpeaker", R"([{"voice":"v","at":1,"speaker":1.0}])",
             "invalid type: floating point `1.0`, expected u32"},
        Case{"RemovedNumericSession", R"([{"voice":"v","at":1,"session":7}])",
             "invalid type: integer `7`, expected a string"},
        Case{"RemovedWithoutVoiceOrAt", R"([{"session":"voice"}])", "missing field `voice`"},
        Case{"RemovedArray", R"([["voice",1]])", "invalid type: sequence, expected struct Removed"},
        Case{"RemovedNullList", R"(null)", "invalid type: null, expected a sequence"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::vault
