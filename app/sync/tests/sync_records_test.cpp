// The sync protocol's own small records: exact compact bytes.

#include "tavik/sync/sync_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tavik::sync {
namespace {

// Pins three small sync records, tombstones, hello times and gate sides, to their exact compact
// JSON. Each suite follows the same path: a case's value is serialized, compared with the literal
// text, then read back and compared with the value. Tombstones keep a fixed member order, while
// the two maps are written sorted by device id.
struct TombstoneCase {
  TombstoneRecord record;
  std::string text;
};

class TombstoneRecords : public ::testing::TestWithParam<TombstoneCase> {};

TEST_P(TombstoneRecords, WriteTheirFiveMembersInOrder) {
  const auto text = serialize_tombstone_record(GetParam().record);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GetParam().text);
  EXPECT_EQ(json::read<TombstoneRecord>(*text), GetParam().record);
}

// The parentheses matter: braces would make a two-character string. 88 is the length of 64 bytes
// in base64, 22 groups of four.
const std::string SIG(88, 'A');

// The largest unsigned 64-bit seq must keep all its digits, which a detour through a double would
// round. Empty strings and a zero seq are written, not left out.
INSTANTIATE_TEST_SUITE_P(
    SyncRecords, TombstoneRecords,
    ::testing::Values(
        TombstoneCase{TombstoneRecord{1, "tavik-42", 7, "0123456789abcdef0123456789abcdef", SIG},
                      R"({"v":1,"session":"tavik-42","seq":7,"origin":"0123456789abcdef0123456789abcdef","sig_b64":")" +
                          SIG + R"("})"},
        TombstoneCase{
            TombstoneRecord{1, "tavik-999999999999", std::numeric_limits<std::uint64_t>::max(), "o", "s"},
            R"({"v":1,"session":"tavik-999999999999","seq":18446744073709551615,"origin":"o","sig_b64":"s"})"},
        TombstoneCase{TombstoneRecord{1, "", 0, "", ""}, R"({"v":1,"session":"","seq":0,"origin":"","sig_b64":""})"}));

struct HelloCase {
  HelloTimes times;
  std::string text;
};

class HelloTimesFiles : public ::testing::TestWithParam<HelloCase> {};

TEST_P(HelloTimesFiles, WriteDevicesInByteOrder) {
  const auto text = serialize_hello_times(GetParam().times);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GetParam().text);
  // The reader must restore the same times, including the negative one and the largest signed
  // 64-bit value.
  EXPECT_EQ(json::read<HelloTimes>(*text), GetParam().times);
}

// The second case lists b before a but expects a first, so the order given does not reach the
// file.
INSTANTIATE_TEST_SUITE_P(
    SyncRecords, HelloTimesFiles,
    ::testing::Values(HelloCase{{}, "{}"}, HelloCase{{{"b", 2}, {"a", 1700000000}}, R"({"a":1700000000,"b":2})"},
                      // Byte order: upper case before lower case, and a non-ASCII id last.
                      HelloCase{{{"\xc3\xa9t\xc3\xa9", 0}, {"b", 5}, {"B", 6}},
                                "{\"B\":6,\"b\":5,\"\xc3\xa9t\xc3\xa9\":0}"},
                      HelloCase{{{"x", std::numeric_limits<std::int64_t>::max()}}, R"({"x":9223372036854775807})"},
                      HelloCase{{{"x", -5}}, R"({"x":-5})"}));

struct GateCase {
  GateSides sides;
  std::string text;
};

class GateSideFiles : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateSideFiles, WriteOnlyPhoneOrDesktop) {
  const auto text = serialize_gate_sides(GetParam().sides);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GetParam().text);
  EXPECT_EQ(json::read<GateSides>(*text), GetParam().sides);
}

// The sides are written as lowercase words, and the ids are sorted here too: z goes in first and
// comes out last.
INSTANTIATE_TEST_SUITE_P(SyncRecords, GateSideFiles,
                         ::testing::Values(GateCase{{}, "{}"},
                                           GateCase{{{"z", GateSide::Desktop}, {"a", GateSide::Phone}},
                                                    R"({"a":"phone","z":"desktop"})"}));

}  // namespace
}  // namespace tavik::sync
