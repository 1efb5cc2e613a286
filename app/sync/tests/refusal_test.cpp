// The inbox's refusal notes: both forms, the reason's spellings and the
// exact error texts.

#include "tavik/sync/refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::sync {
namespace {

struct RefusalReadCase {
  std::string name;
  std::string input;
  Refusal expected;
};

class RefusalReads : public ::testing::TestWithParam<RefusalReadCase> {};

TEST_P(RefusalReads, GiveTheRecord) {
  const auto refusal = parse_refusal(GetParam().input);
  ASSERT_TRUE(refusal) << refusal.error().to_string();
  EXPECT_EQ(*refusal, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Refusal, RefusalReads,
    ::testing::Values(RefusalReadCase{"PlainReason", R"({"device_id":"d","reason":"sealed","inputs":{"mic":"m.wav"}})",
                                      Refusal{"d", RefusalReason::Sealed, {{"mic", "m.wav"}}}},
                      RefusalReadCase{"ReasonAsObjectWithNull",
                                      R"({"device_id":"d","reason":{"sealed":null},"inputs":{"mic":"m.wav"}})",
                                      Refusal{"d", RefusalReason::Sealed, {{"mic", "m.wav"}}}},
                      RefusalReadCase{"EmptyInputs", R"({"inputs":{},"reason":"undecodable","device_id":"d"})",
                                      Refusal{"d", RefusalReason::Undecodable, {}}},
                      RefusalReadCase{"RepeatedInputKeepsTheLater",
                                      R"({"device_id":"d","reason":"unsupported","inputs":{"a":"1","a":"2"}})",
                                      Refusal{"d", RefusalReason::Unsupported, {{"a", "2"}}}},
                      RefusalReadCase{"UnknownMemberDropped",
                                      R"({"device_id":"d","note":[{"x":1}],"reason":"sealed","inputs":{}})",
                                      Refusal{"d", RefusalReason::Sealed, {}}},
                      RefusalReadCase{"ArrayForm", R"( ["d", "unsupported", {"b":"2","a":"1"}] )",
                                      Refusal{"d", RefusalReason::Unsupported, {{"a", "1"}, {"b", "2"}}}}),
    [](const auto& info) { return info.param.name; });

struct RefusalErrorCase {
  std::string input;
  std::string error;
};

class RefusalErrors : public ::testing::TestWithParam<RefusalErrorCase> {};

TEST_P(RefusalErrors, AreWordedExactly) {
  const auto refusal = parse_refusal(GetParam().input);
  ASSERT_FALSE(refusal) << GetParam().input;
  EXPECT_EQ(refusal.error().message(), GetParam().error) << GetParam().input;
  EXPECT_TRUE(refusal.error().has_position());
}

INSTANTIATE_TEST_SUITE_P(
    Refusal, RefusalErrors,
    ::testing::Values(
        RefusalErrorCase{R"({"device_id":"d","reason":"sealed"})", "missing field `inputs`"},
        RefusalErrorCase{R"({"inputs":{}})", "missing field `device_id`"},
        RefusalErrorCase{R"({"device_id":"d","inputs":{}})", "missing field `reason`"},
        RefusalErrorCase{R"({"device_id":"d","reason":"Sealed","inputs":{}})",
                         "unknown variant `Sealed`, expected one of `sealed`, `unsupported`, `undecodable`"},
        RefusalErrorCase{R"({"device_id":"d","reason":{"gone":null},"inputs":{}})",
                         "unknown variant `gone`, expected one of `sealed`, `unsupported`, `undecodable`"},
        RefusalErrorCase{R"({"device_id":"d","reason":"sealed","reason":"sealed","inputs":{}})",
                         "duplicate field `reason`"},
        RefusalErrorCase{R"({"device_id":"d","reason":"sealed","inputs":[]})",
                         "invalid type: sequence, expected a map"},
        RefusalErrorCase{R"({"device_id":"d","reason":"sealed","inputs":null})", "invalid type: null, expected a map"},
        RefusalErrorCase{R"({"device_id":"d","reason":"sealed","inputs":{"a":1}})",
                         "invalid type: integer `1`, expected a string"},
        RefusalErrorCase{R"({"device_id":null,"reason":"sealed","inputs":{}})",
                         "invalid type: null, expected a string"},
        RefusalErrorCase{R"(["d","sealed"])", "invalid length 2, expected struct Refusal with 3 elements"},
        RefusalErrorCase{R"(["d","sealed",{},1])", "trailing characters"},
        RefusalErrorCase{"true", "invalid type: boolean `true`, expected struct Refusal"},
        RefusalErrorCase{R"({"device_id":"d","reason":"sealed","inputs":{}} x)", "trailing characters"}));

}  // namespace
}  // namespace tavik::sync
