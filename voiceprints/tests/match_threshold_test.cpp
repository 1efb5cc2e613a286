// The match threshold read from TAVIK_VOICEPRINT_THRESHOLD at every call.

#include "tavik/voiceprints/match_threshold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tavik/testing/scoped_env.h"

namespace tavik::voiceprints {
namespace {

// `value` is the variable's raw text, and `expected` must match the parsed float exactly.
struct ThresholdCase {
  std::string name;
  std::string value;
  float expected;
};

class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, IsParsedWholeAndNotClamped) {
  tavik::testing::ScopedEnv env;
  env.set("TAVIK_VOICEPRINT_THRESHOLD", GetParam().value);
  // Equality works for the infinities but not for NaN, which is why plain NaN is tested separately
  // below.
  EXPECT_EQ(voiceprint_threshold(), GetParam().expected);
}

constexpr float INF = std::numeric_limits<float>::infinity();

// Text that doesn't parse from end to end gives the default 0.62. Out-of-range numbers still count
// as parsed: 1e40 exceeds the largest float and becomes infinity, and 1e-50 becomes 0. Hexadecimal
// and `nan(1)` are refused although strtof takes both, and a leading plus is accepted although
// std::from_chars refuses it, so neither can simply replace the parser.
INSTANTIATE_TEST_SUITE_P(
    VoiceprintThreshold, Threshold,
    ::testing::Values(ThresholdCase{"Plain", "0.7", 0.7f}, ThresholdCase{"LeadingBlank", " 0.7", 0.62f},
                      ThresholdCase{"TrailingBlank", "0.7 ", 0.62f}, ThresholdCase{"AboveOne", "1.5", 1.5f},
                      ThresholdCase{"Negative", "-1", -1.0f}, ThresholdCase{"Words", "abc", 0.62f},
                      ThresholdCase{"Empty", "", 0.62f}, ThresholdCase{"PlusSign", "+0.5", 0.5f},
                      ThresholdCase{"TwoSigns", "+-0.5", 0.62f}, ThresholdCase{"Exponent", "5e-1", 0.5f},
                      ThresholdCase{"Infinity", "inf", INF}, ThresholdCase{"InfinityWord", "-Infinity", -INF},
                      ThresholdCase{"Hexadecimal", "0x1p-1", 0.62f}, ThresholdCase{"Overflow", "1e40", INF},
                      ThresholdCase{"Underflow", "1e-50", 0.0f}, ThresholdCase{"NanWithPayload", "nan(1)", 0.62f}),
    [](const auto& info) { return info.param.name; });

TEST(VoiceprintThreshold, DefaultsWhenUnsetAndPassesNaNOn) {
  tavik::testing::ScopedEnv env;
  env.unset("TAVIK_VOICEPRINT_THRESHOLD");
  EXPECT_EQ(voiceprint_threshold(), 0.62f);
  env.set("TAVIK_VOICEPRINT_THRESHOLD", "NaN");
  // NaN is passed on and not swapped for the default, so callers must cope with a threshold that
  // no score reaches.
  EXPECT_TRUE(std::isnan(voiceprint_threshold()));
  env.set("TAVIK_VOICEPRINT_THRESHOLD", "\xff");
  EXPECT_EQ(voiceprint_threshold(), 0.62f) << "a value that is not UTF-8 counts as unset";
}

}  // namespace
}  // namespace tavik::voiceprints
