// Chapter time stamps to seconds.

#include "tavik/summarize/hms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tavik::summarize {
namespace {

// A failed parse has no separate signal: the expected value for unusable text is 0, the same as
// for "00:00:00".
struct HmsCase {
  std::string text;
  std::uint32_t seconds;
};

class ParseHms : public ::testing::TestWithParam<HmsCase> {};
TEST_P(ParseHms, GivesWholeSeconds) { EXPECT_EQ(parse_hms(GetParam().text), GetParam().seconds) << GetParam().text; }
// Exactly three pieces are needed, so "10:20" and "1:2:3:4" give 0, while an unreadable piece
// counts as 0 by itself: "aa:05:10" is 5 * 60 + 10 = 310. Minutes may pass 59, as 75 * 60 = 4500
// shows. 1193047 * 3600 is 4294969200, which wraps to 1904. In "[00:05:00]" the brackets spoil
// both outer pieces, leaving 5 * 60 = 300.
INSTANTIATE_TEST_SUITE_P(Stamps, ParseHms,
                         ::testing::Values(HmsCase{"01:02:03", 3723}, HmsCase{"1:2:3", 3723}, HmsCase{"+1:00:00", 3600},
                                           HmsCase{"aa:05:10", 310}, HmsCase{"00:75:00", 4500}, HmsCase{"10:20", 0},
                                           HmsCase{"1:2:3:4", 0}, HmsCase{"", 0}, HmsCase{"::", 0}, HmsCase{"::7", 7},
                                           // Only one "+" and nothing else but digits.
                                           HmsCase{"++1:00:05", 5}, HmsCase{"-1:00:05", 5}, HmsCase{" 1:00:05", 5},
                                           HmsCase{"1 :00:05", 5}, HmsCase{"+:00:05", 5},
                                           // A piece above u32 counts as 0; the sum wraps in 32 bits.
                                           HmsCase{"4294967296:00:09", 9}, HmsCase{"0:0:4294967295", 4294967295u},
                                           HmsCase{"1193047:00:00", static_cast<std::uint32_t>(1193047ull * 3600)},
                                           HmsCase{"00:00:00", 0}, HmsCase{"[00:05:00]", 300}));

}  // namespace
}  // namespace tavik::summarize
