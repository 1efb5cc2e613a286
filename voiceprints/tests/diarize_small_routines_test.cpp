// The small routines of offline diarization: the speaker-count override of
// TAVIK_DIARIZE_SPEAKERS, the filter that keeps mapped clusters, and the
// scope's log names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tavik/voiceprints/diarize_scope.h"
#include "tavik/voiceprints/diarize_speakers_env.h"

namespace tavik::voiceprints {
namespace {

// Sets the variable for one test and restores the unset state after it.
class SpeakersVariable : public ::testing::Test {
 protected:
  // The destructor also runs after a failed assertion, so the process-wide variable can't leak
  // into a later test.
  ~SpeakersVariable() override { ::unsetenv("TAVIK_DIARIZE_SPEAKERS"); }
  // The final 1 lets setenv replace an earlier value, which the loop over the cases depends on.
  static void set(const std::string& value) { ::setenv("TAVIK_DIARIZE_SPEAKERS", value.c_str(), 1); }
};

// An empty `count` means that the text is rejected as a whole.
struct EnvCase {
  std::string value;
  std::optional<std::uint64_t> count;
};

TEST_F(SpeakersVariable, AcceptsOnlyAPlainPositiveDecimalCount) {
  const std::vector<EnvCase> cases = {
      {"3", 3},
      {"+3", 3},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},  // 2^64
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3.0", std::nullopt},
      {"-3", std::nullopt},
      {"++3", std::nullopt},
      {"+", std::nullopt},
      {"3_000", std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"\xff\x33", std::nullopt},  // not UTF-8
  };
  // The largest accepted count is 2^64 - 1; one more is rejected and neither wraps to 0 nor sticks
  // at the maximum. Each text goes both through the environment and straight to the parser, so the
  // two paths must agree.
  for (const EnvCase& c : cases) {
    set(c.value);
    EXPECT_EQ(read_diarize_speakers_env(std::nullopt), c.count) << c.value;
    EXPECT_EQ(parse_diarize_speakers(c.value), c.count) << c.value;
  }
}

TEST_F(SpeakersVariable, ARequestedCountWinsAndZeroCountsAsAbsent) {
  ::unsetenv("TAVIK_DIARIZE_SPEAKERS");
  EXPECT_EQ(read_diarize_speakers_env(std::nullopt), std::nullopt);
  EXPECT_EQ(read_diarize_speakers_env(5), 5u);
  set("2");
  EXPECT_EQ(read_diarize_speakers_env(4), 4u);
  // A request of 0 falls through to the variable's 2, whereas the request of 4 above hides it.
  EXPECT_EQ(read_diarize_speakers_env(0), 2u);
  EXPECT_EQ(read_diarize_speakers_env(std::nullopt), 2u);
  // The largest 32-bit value is an ordinary count here and comes back unchanged.
  EXPECT_EQ(read_diarize_speakers_env(4294967295u), 4294967295u);
}

TEST(DiarizeScope, LogNamesAreTheDeveloperNames) {
  EXPECT_EQ(debug_diarize_scope(DiarizeScope::Others), "Others");
  EXPECT_EQ(debug_diarize_scope(DiarizeScope::Mic), "Mic");
  EXPECT_EQ(debug_diarize_scope(DiarizeScope::Both), "Both");
}

}  // namespace
}  // namespace tavik::voiceprints
