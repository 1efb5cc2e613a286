// The protocol version gate of hellos and the hello times: the verdicts of
// hello heads, and the two small per-machine files.

#include "tavik/sync/server/version_gate.h"

#include <gtest/gtest.h>

#include "link_fixture.h"
#include "tavik/sync/server/hello_times.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::sync {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Passed as the expected sender and used as the default id in `head`, so a case that gives no id
// varies the version alone. `IdInOtherCase` holds the same digits in capitals and is malformed, so
// ids are compared by exact bytes.
constexpr std::string_view SIGNER = "0123456789abcdef0123456789abcdef";

// The name becomes part of the test's own name through the lambda at the end of the instantiation,
// so each must be unique and hold only letters, digits or underscores.
struct HeadCase {
  std::string name;
  std::string body;
  HelloVerdict verdict;
};

class HelloHeads : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HelloHeads, GetTheirVerdict) { EXPECT_EQ(check_hello_version(GetParam().body, SIGNER), GetParam().verdict); }

// A side accompanies only a stale verdict. The desktop speaks version 5, so version 4 makes the
// phone the old side and version 6 the desktop.
const HelloVerdict CURRENT{HelloVerdictKind::Current, std::nullopt};
const HelloVerdict MALFORMED{HelloVerdictKind::Malformed, std::nullopt};
const HelloVerdict PHONE_OLD{HelloVerdictKind::Stale, GateSide::Phone};
const HelloVerdict DESKTOP_OLD{HelloVerdictKind::Stale, GateSide::Desktop};

// Pastes `v` into the JSON without quotes, so the caller picks the kind of value: `5.0` becomes a
// fraction and `"5"` with its own quotes a text. Nothing is escaped.
std::string head(std::string_view v, std::string_view device = SIGNER) {
  return R"({"v":)" + std::string(v) + R"(,"device_id":")" + std::string(device) + "\"}";
}

// The version must be a whole number from 1 to 4294967295: the largest still counts as a newer
// phone, one more is malformed, and so is 0 rather than being an old phone. Members may come in
// any order and unknown ones are passed over, but a second `v` is refused. The array form is
// exactly version, then id.
INSTANTIATE_TEST_SUITE_P(
    VersionGate, HelloHeads,
    ::testing::Values(
        HeadCase{"Current", head("5"), CURRENT},
        HeadCase{"FullHelloBody",
                 R"({"device_id":")" + std::string(SIGNER) +
                     R"(","sessions":[{"id":"tavik-1","inputs":{}}],"tombstones":[],"profile":null,"v":5})",
                 CURRENT},
        HeadCase{"ArrayForm", R"([5,")" + std::string(SIGNER) + "\"]", CURRENT},
        HeadCase{"FollowedByANewline", head("5") + "\n", CURRENT},
        HeadCase{"FollowedByAnythingElse", head("5") + "x", MALFORMED},
        HeadCase{"AnotherPhonesId", head("5", "fedcba9876543210fedcba9876543210"), MALFORMED},
        HeadCase{"IdInOtherCase", head("5", "0123456789ABCDEF0123456789ABCDEF"), MALFORMED},
        HeadCase{"VersionZero", head("0"), MALFORMED},
        HeadCase{"VersionFour", head("4"), PHONE_OLD},
        HeadCase{"VersionOne", head("1"), PHONE_OLD},
        HeadCase{"VersionSix", head("6"), DESKTOP_OLD},
        HeadCase{"LargestVersion", head("4294967295"), DESKTOP_OLD},
        HeadCase{"VersionBeyond32Bits", head("4294967296"), MALFORMED},
        HeadCase{"NegativeVersion", head("-1"), MALFORMED},
        HeadCase{"FractionVersion", head("5.0"), MALFORMED},
        HeadCase{"TextVersion", head("\"5\""), MALFORMED},
        HeadCase{"VersionTwice", R"({"v":5,"v":5,"device_id":")" + std::string(SIGNER) + "\"}", MALFORMED},
        HeadCase{"NoDeviceId", R"({"v":5})", MALFORMED},
        HeadCase{"DeviceIdNotText", R"({"v":5,"device_id":7})", MALFORMED},
        HeadCase{"ArrayOfThree", R"([5,")" + std::string(SIGNER) + "\",1]", MALFORMED},
        HeadCase{"NotJson", "hello", MALFORMED}),
    [](const auto& info) { return info.param.name; });

// This 5 belongs with the numbers in the head cases: when the protocol version moves, the
// neighbours 4 and 6 there have to move too.
TEST(VersionGate, TheRefusalBodyIsTheDesktopsVersion) { EXPECT_EQ(gate_body(), R"({"v":5})"); }

// GoogleTest builds a new fixture for each test, so each starts with its own directory and no
// files. The fixed host name makes the file names predictable, as the two files carry it in their
// names.
class GateFile : public ::testing::Test {
 protected:
  const fs::path& profile() const { return m_dir.path(); }
  testing::TempDir m_dir;
  testing::CapturedLog m_log;
  platform::ScopedHostNameForTests m_host{std::string(test::HOST)};
};

// The result tells whether the stored side changed. The steps build on one another: b is added,
// repeated, joined by a, then a switches side and b is cleared.
TEST_F(GateFile, RecordsAndClearsSidesAndReportsOnlyChanges) {
  EXPECT_EQ(gate_path(profile()).filename(), "sync.desk-test.gate.json");
  // Clearing a phone without an entry changes nothing and creates no file.
  EXPECT_FALSE(record_gate_side(profile(), "b", std::nullopt));
  EXPECT_FALSE(fs::exists(gate_path(profile())));

  EXPECT_TRUE(record_gate_side(profile(), "b", GateSide::Phone));
  EXPECT_FALSE(record_gate_side(profile(), "b", GateSide::Phone));  // a second refusal: no write, no event
  EXPECT_TRUE(record_gate_side(profile(), "a", GateSide::Desktop));
  // The bytes are compared exactly: a stands before b although b was recorded first, so the order
  // follows the ids and not the time of recording.
  EXPECT_EQ(read_file(gate_path(profile())), R"({"a":"desktop","b":"phone"})");
  EXPECT_TRUE(record_gate_side(profile(), "a", GateSide::Phone));
  // An empty side erases the entry. This returns true because b still had one, unlike the same
  // call on the absent file above.
  EXPECT_TRUE(record_gate_side(profile(), "b", std::nullopt));  // a current hello
  EXPECT_EQ(read_gate_file(gate_path(profile())), (GateSides{{"a", GateSide::Phone}}));
}

// The reader does not know `tablet` as a side, and the valid entry of a is lost with it. Recording
// c therefore starts from an empty map, and a is gone from the file for good.
TEST_F(GateFile, OneBadMemberEmptiesTheWholeMapAndTheNextWriteReplacesIt) {
  write_file(gate_path(profile()), R"({"a":"phone","b":"tablet"})");
  EXPECT_TRUE(read_gate_file(gate_path(profile())).empty());
  EXPECT_TRUE(record_gate_side(profile(), "c", GateSide::Phone));
  EXPECT_EQ(read_file(gate_path(profile())), R"({"c":"phone"})");
}

// A repeated member is tolerated here and the last one counts, whereas a repeated `v` in a hello
// makes the hello malformed.
TEST_F(GateFile, ARepeatedDeviceKeepsItsLastSide) {
  write_file(gate_path(profile()), R"({"a":"phone","a":"desktop"})");
  EXPECT_EQ(read_gate_file(gate_path(profile())), (GateSides{{"a", GateSide::Desktop}}));
}

// The list names the devices to keep, not those to forget.
TEST_F(GateFile, ForgettingKeepsTheListedDevicesAndWritesOnlyOnAChange) {
  const std::vector<std::string> everyone = {"a", "b"};
  forget_gate_sides(profile(), everyone);
  EXPECT_FALSE(fs::exists(gate_path(profile())));  // an absent file stays absent

  record_gate_side(profile(), "a", GateSide::Phone);
  record_gate_side(profile(), "b", GateSide::Desktop);
  const auto before = fs::last_write_time(gate_path(profile()));
  forget_gate_sides(profile(), everyone);
  // Both recorded devices are listed, so nothing is dropped, and the unchanged write time stands
  // for a write that did not happen.
  EXPECT_EQ(fs::last_write_time(gate_path(profile())), before);
  const std::vector<std::string> only_b = {"b"};
  forget_gate_sides(profile(), only_b);
  EXPECT_EQ(read_file(gate_path(profile())), R"({"b":"desktop"})");
  // An empty list drops every entry but leaves the file in place with an empty object.
  forget_gate_sides(profile(), {});
  EXPECT_EQ(read_file(gate_path(profile())), "{}");
}

TEST_F(GateFile, AFailedWriteIsAWarningAndStillAChange) {
  // Fails only the rename, with a full disk as the error; the other file operations go through.
  // The faults last until the end of the test.
  syncsafe::ScopedFileFaults faults(
      [](syncsafe::FileOp op, const fs::path&) { return op == syncsafe::FileOp::Rename ? ENOSPC : 0; },
      [](std::uint64_t) {});
  EXPECT_TRUE(record_gate_side(profile(), "a", GateSide::Phone));
  const auto records = m_log.records();
  // Stops the test here when nothing was logged, as `back()` on an empty list is undefined.
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records.back().message.starts_with("sync: version gate not recorded: ")) << records.back().message;
}

// b is first recorded at 1700000000 and again 60 seconds later, so its second time replaces the
// first and both phones end at 1700000060.
TEST_F(GateFile, HelloTimesAreKeptPerPhoneInByteOrder) {
  ManualSyncClock clock(1'700'000'000);
  EXPECT_EQ(hellos_path(profile()).filename(), "sync.desk-test.hellos.json");
  record_hello(profile(), "b", clock);
  clock.advance(std::chrono::seconds(60));
  record_hello(profile(), "a", clock);
  record_hello(profile(), "b", clock);
  EXPECT_EQ(read_file(hellos_path(profile())), R"({"a":1700000060,"b":1700000060})");

  const std::vector<std::string> both = {"a", "b"};
  prune_hellos(profile(), both);
  EXPECT_EQ(read_file(hellos_path(profile())), R"({"a":1700000060,"b":1700000060})");
  // As with the gate sides, the list names the phones to keep, so an empty one clears them all.
  prune_hellos(profile(), {});
  EXPECT_EQ(read_file(hellos_path(profile())), "{}");
}

// Differs from `forget_gate_sides`, which leaves an absent file absent: pruning writes even when
// there is nothing to prune.
TEST_F(GateFile, PruningWithNoFileCreatesAnEmptyOne) {
  prune_hellos(profile(), {});
  EXPECT_EQ(read_file(hellos_path(profile())), "{}");
}

struct HellosCase {
  std::string text;
  HelloTimes read;
};

// Adds the parameter through the interface class because `GateFile` already derives from `Test`;
// `TestWithParam` would bring in a second copy of that base.
class HellosFiles : public GateFile, public ::testing::WithParamInterface<HellosCase> {};

TEST_P(HellosFiles, ReadAsTheRulesSay) {
  write_file(hellos_path(profile()), GetParam().text);
  EXPECT_EQ(read_hellos(hellos_path(profile())), GetParam().read);
}

// A time may be negative but must be a whole number that fits 64 signed bits: 9223372036854775808
// is one too many. Anything unreadable gives an empty map instead of an error, and a repeated
// phone keeps its last time.
INSTANTIATE_TEST_SUITE_P(VersionGate, HellosFiles,
                         ::testing::Values(HellosCase{R"({"a":-5})", {{"a", -5}}},
                                           HellosCase{R"({"a":1.5})", {}},
                                           HellosCase{R"({"a":"1700000000"})", {}},
                                           HellosCase{R"({"a":9223372036854775808})", {}},
                                           HellosCase{R"([1])", {}},
                                           HellosCase{R"({"a":1} x)", {}},
                                           HellosCase{R"({"a":1,"a":2})", {{"a", 2}}}));

// The fraction makes the read come back empty, so the write that adds b has no a to carry over.
TEST_F(GateFile, AnUnreadableHellosFileLosesItsTimesAtTheNextHello) {
  ManualSyncClock clock(1'700'000'000);
  write_file(hellos_path(profile()), R"({"a":1.5})");
  record_hello(profile(), "b", clock);
  EXPECT_EQ(read_file(hellos_path(profile())), R"({"b":1700000000})");
}

// The clock's -100 is raised to 0 on writing, although the reader would accept a negative time
// such as -5.
TEST_F(GateFile, AClockBefore1970RecordsZero) {
  ManualSyncClock clock(-100);
  record_hello(profile(), "a", clock);
  EXPECT_EQ(read_file(hellos_path(profile())), R"({"a":0})");
}

}  // namespace
}  // namespace tavik::sync
