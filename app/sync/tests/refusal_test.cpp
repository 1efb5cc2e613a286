// The inbox's refusal notes: both forms, the reason's spellings and the
// exact error texts.

#include "tavik/sync/refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::sync {
namespace {

struct ReadCase {
  std::string name;
  std::string input;
  Refusal expected;
};

class RefusalReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RefusalReads, GiveTheRecord) {
  const auto refusal = parse_refusal(GetParam().input);
  ASSERT_TRUE(refusal) << refusal.error().to_string();
  EXPECT_EQ(*refusal, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Refusal, RefusalReads,
    ::testing::Values(
        ReadCase{"PlainReason", R"({"device_id":"d","reason":"sealed","inputs":{"mic":"m.wav"}})",
                 Refusal{"d", RefusalReason::Sealed, {{"mic", "m.wav"}}}},
        ReadCase{"ReasonAsObjectWithNull", R"({"device_id":"d","reason":{"sealed":null},"inputs":{"mic":"m.wav"}})",
                 Refusal{"d", RefusalReason::Sealed, {{"mic", "m.wav"}}}},
        ReadCase{"EmptyInputs", R"({"inputs":{},"reason":"undecodable","device_id":"d"})",
                 Refusal{"d", RefusalReason::Undecodable, {}}},
        ReadCase{"RepeatedInputKeepsTheLater", R"({"device_id":"d","reason":"unsupported","inputs":{"a":"1","a":"2"}})",
                 Refusal{"d", RefusalReason::Unsupported, {{"a", "2"}}}},
        ReadCase{"UnknownMemberDropped", R"({"device_id":"d","note":[{"x":1}],"reason":"sealed","inputs":{}})",
                 Refusal{"d", RefusalReason::Sealed, {}}},
        ReadCase{"ArrayForm", R"( ["d", "unsupported", {"b":"2","a":"1"}] )",
                 Refusal{"d", RefusalReason::Unsupported, {{"a", "1"}, {"b", "2"}}}}),
    [](const auto& info) { return info.param.name; });

struct ErrorCase {
  std::string input;
  std::string error;
};

class RefusalErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RefusalErrors, AreWordedExactly) {
  const auto refusal = parse_refusal(GetParam().input);
  ASSERT_FALSE(refusal) << GetParam().input;
  EXPECT_EQ(refusal.error().message(), GetParam().error) << GetParam().input;
  EXPECT_TRUE(refusal.error().has_position());
}

INSTANTIATE_TEST_SUITE_P(
    Refusal, RefusalErrors,
    ::testing::Values(
        ErrorCase{R"({"device_id":"d","reason":"sealed"})", "missing field `inputs`"},
        ErrorCase{R"({"inputs":{}})", "missing field `device_id`"},
        ErrorCase{R"({"device_id":"d","inputs":{}})", "missing field `reason`"},
        ErrorCase{R"({"device_id":"d","reason":"Sealed","inputs":{}})",
                  "unknown variant `Sealed`, expected one of `sealed`, `unsupported`, `undecodable`"},
        ErrorCase{R"({"device_id":"d","reason":{"gone":null},"inputs":{}})",
                  "unknown variant `gone`, expected one of `sealed`, `unsupported`, `undecodable`"},
        ErrorCase{R"({"device_id":"d","reason":"sealed","reason":"sealed","inputs":{}})", "duplicate field `reason`"},
        ErrorCase{R"({"device_id":"d","reason":"sealed","inputs":[]})", "invalid type: sequence, expected a map"},
        ErrorCase{R"({"device_id":"d","reason":"sealed","inputs":null})", "invalid type: null, expected a map"},
        ErrorCase{R"({"device_id":"d","reason":"sealed","inputs":{"a":1}})",
                  "invalid type: integer `1`, expected a string"},
        ErrorCase{R"({"device_id":null,"reason":"sealed","inputs":{}})", "invalid type: null, expected a string"},
        ErrorCase{R"(["d","sealed"])", "invalid length 2, expected struct Refusal with 3 elements"},
        ErrorCase{R"(["d","sealed",{},1])", "trailing characters"},
        ErrorCase{"true", "invalid type: boolean `true`, expected struct Refusal"},
        ErrorCase{R"({"device_id":"d","reason":"sealed","inputs":{}} x)", "trailing characters"}));

}  // namespace
}  // namespace tavik::sync
