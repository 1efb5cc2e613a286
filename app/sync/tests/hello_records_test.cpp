// What the desktop reads from a phone and from its own sync files: the
// hello body, the replay guard's nonce file and refusal reasons; and the
// pieces of the sync messages it writes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik/sync/hello_records.h"
#include "tavik/sync/nonce_records.h"
#include "tavik/sync/refusal.h"
#include "tavik/sync/sync_manifest_records.h"
#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {
namespace {

// Folds success and failure into one string, so a table needs a single column: empty means the
// input was read, anything else is the exact error message.
template <class T>
std::string outcome(const json::Result<T>& result) {
  return result ? "" : result.error().message();
}

// Shared by the hello and the nonce tables.
struct Case {
  std::string name;
  std::string input;
  std::string error;  // empty: reads
};

class HelloBodies : public ::testing::TestWithParam<Case> {};

TEST_P(HelloBodies, ReadOrFailWithTheExactText) {
  EXPECT_EQ(outcome(parse_hello_request(GetParam().input)), GetParam().error);
}

// A body may also be an array in the order sessions, tombstones, profile, where a fourth element
// is trailing. Null is accepted for profile but not for the two sequences. A tombstone needs all
// five elements. The numbers sit on type limits: 18446744073709551616 is one past u64 and is
// therefore read as floating point, a wrong type, while 4294967296 is still an integer but one
// past u32, a wrong value.
INSTANTIATE_TEST_SUITE_P(
    HelloRecords, HelloBodies,
    ::testing::Values(
        Case{"EmptyObject", "{}", ""}, Case{"EmptyArray", "[]", ""},
        Case{"ArrayForm", R"([[["s1"]],[],{"a":"b"}])", ""},
        Case{"ArrayFormTooLong", R"([[],[],null,1])", "trailing characters"},
        Case{"NullSessions", R"({"sessions":null})", "invalid type: null, expected a sequence"},
        Case{"NullTombstones", R"({"tombstones":null})", "invalid type: null, expected a sequence"},
        Case{"NullProfile", R"({"profile":null})", ""},
        Case{"MisspeltNull", R"({"profile":nul})", "expected ident"},
        Case{"MisspeltNullAudio", R"({"sessions":[{"id":"s","audio":nill}]})", "expected ident"},
        Case{"SessionsTwice", R"({"sessions":[{"id":"s1"}],"sessions":[]})", "duplicate field `sessions`"},
        Case{"EmptySessionArray", R"({"sessions":[[]]})",
             "invalid length 0, expected struct HelloSession with 6 elements"},
        Case{"SessionAsString", R"({"sessions":["s1"]})", "invalid type: string \"s1\", expected struct HelloSession"},
        Case{"SessionWithoutId", R"({"sessions":[{"audio":"a"}]})", "missing field `id`"},
        Case{"SessionIdTwice", R"({"sessions":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
        Case{"NumericInput", R"({"sessions":[{"id":"s","inputs":{"k":1}}]})",
             "invalid type: integer `1`, expected a string"},
        Case{"NullInputs", R"({"sessions":[{"id":"s","inputs":null}]})", "invalid type: null, expected a map"},
        Case{"NullContent", R"({"sessions":[{"id":"s","content":null}]})", "invalid type: null, expected a map"},
        Case{"ProfileNotAMap", R"({"profile":["a"]})", "invalid type: sequence, expected a map"},
        Case{"SessionArrayTooLong", R"({"sessions":[["s",{},[],{},null,null,1]]})", "trailing characters"},
        Case{"TombstoneMissingSignature", R"({"tombstones":[{"v":1,"session":"tavik-1","seq":1,"origin":"p"}]})",
             "missing field `sig_b64`"},
        Case{"TombstoneShortArray", R"({"tombstones":[[1,"tavik-1",1,"p"]]})",
             "invalid length 4, expected struct TombstoneRecord with 5 elements"},
        Case{"TombstoneSeqPastU64", R"({"tombstones":[[1,"tavik-1",18446744073709551616,"p","s"]]})",
             "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        Case{"TombstoneNegativeVersion", R"({"tombstones":[[-1,"tavik-1",1,"p","s"]]})",
             "invalid value: integer `-1`, expected u32"},
        Case{"TombstoneFractionalSeq", R"({"tombstones":[[1,"tavik-1",1.0,"p","s"]]})",
             "invalid type: floating point `1.0`, expected u64"},
        Case{"TombstoneVersionPastU32", R"({"tombstones":[[4294967296,"tavik-1",1,"p","s"]]})",
             "invalid value: integer `4294967296`, expected u32"}),
    [](const auto& info) { return info.param.name; });

// The body carries v and device_id, which this parser passes over without an error. Of a session's
// members only the id is required.
TEST(HelloRecords, ReadSessionsWithTheirDefaultsAndSkipTheGateMembers) {
  const auto hello = parse_hello_request(R"({"v":5,"device_id":"p1","sessions":[{"id":"s1"}]})");
  ASSERT_TRUE(hello);
  ASSERT_EQ(hello->sessions.size(), 1u);
  // The values follow the order of the array form: id, inputs, artifacts, content, audio, meta.
  EXPECT_EQ(hello->sessions[0], (HelloSession{"s1", {}, {}, {}, std::nullopt, std::nullopt}));
  EXPECT_TRUE(hello->tombstones.empty());
  EXPECT_EQ(hello->profile, std::nullopt);
  // An array holding just the id gives the same session as the object form, so missing trailing
  // elements take the same defaults.
  EXPECT_EQ(parse_hello_request(R"({"sessions":[["s1"]]})")->sessions, hello->sessions);
}

// Keys repeated inside a map are allowed and the last one wins, unlike repeated struct members
// such as sessions, which are refused.
TEST(HelloRecords, MapsKeepTheLaterValueAndIterateInKeyOrder) {
  const auto hello = parse_hello_request(
      R"({"profile":{"b":"2","a":"1"},"sessions":[{"id":"s","content":{"manifest":"a","manifest":"b"},)"
      R"("inputs":{"z":"1","m":"2"},"artifacts":["x","x"],"audio":"sha256:1","meta":null}],)"
      R"("tombstones":[{"sig_b64":"U0lH","origin":"ph-1","seq":12,"session":"tavik-5","v":1,"extra":[1]},)"
      R"([1,"tavik-6",18446744073709551615,"ph-1","U0lI"]]})");
  // The message is only evaluated when the assertion fails, which matters because error() may not
  // be called on a successful result.
  ASSERT_TRUE(hello) << hello.error().to_string();
  ASSERT_TRUE(hello->profile);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *hello->profile) keys.push_back(key + "=" + value);
  EXPECT_EQ(keys, (std::vector<std::string>{"a=1", "b=2"}));
  const HelloSession& session = hello->sessions.at(0);
  EXPECT_EQ(session.content, (TextMap{{"manifest", "b"}}));
  // The input lists z before m, so finding m first shows that the order comes from the key and not
  // from the text.
  EXPECT_EQ(session.inputs.begin()->first, "m");
  // Artifacts are a plain list: the repeated x stays, in contrast to the nonce sets further down.
  EXPECT_EQ(session.artifacts, (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(session.audio, "sha256:1");
  EXPECT_EQ(session.meta, std::nullopt);
  // The first tombstone has its members in reverse order plus an unknown one, which is skipped.
  // The second uses the array form and the largest u64, 18446744073709551615, which must survive
  // unrounded.
  EXPECT_EQ(hello->tombstones, (std::vector<TombstoneRecord>{{1, "tavik-5", 12, "ph-1", "U0lH"},
                                                             {1, "tavik-6", 18446744073709551615u, "ph-1", "U0lI"}}));
}

TEST(HelloRecords, ALargeBodyReadsAndDeepNestingIsRefused) {
  std::string body = R"({"sessions":[)";
  for (int i = 0; i < 10000; ++i) {
    if (i > 0) body += ",";
    // Each of the 10000 sessions repeats a key in its content, so the later-value rule is
    // exercised at size too.
    body += R"({"id":"tavik-)" + std::to_string(i) + R"(","content":{"manifest":"a","manifest":"b"}})";
  }
  body += "]}";
  const auto many = parse_hello_request(body);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->sessions.size(), 10000u);
  EXPECT_EQ(many->sessions.back().id, "tavik-9999");

  // The body's object and the sessions array are two levels; an unknown
  // member nested below a session brings the total to 127 or 128.
  const auto nested = [](int total_levels) {
    // For 127 levels this gives 124 brackets, for 128 it gives 125. The total must be at least 3,
    // since a negative count would turn into a huge size in the casts below.
    const int inner = total_levels - 3;  // body, sessions array, session object
    return R"({"sessions":[{"id":"s","x":)" + std::string(static_cast<std::size_t>(inner), '[') +
           std::string(static_cast<std::size_t>(inner), ']') + "}]}";
  };
  // 127 is the deepest body accepted. The brackets belong to an unknown member, so skipped values
  // count towards the limit as well.
  EXPECT_TRUE(parse_hello_request(nested(127)));
  EXPECT_EQ(outcome(parse_hello_request(nested(128))), "recursion limit exceeded");
}

// Each member reader works on a reader that may stand in the middle of a larger body, so it must
// consume its own value and nothing after it.
TEST(HelloRecords, MemberReadersReadOneValueEach) {
  json::Reader sessions(R"([{"id":"a"},["b",{"k":"v"}]] ,)");
  const auto read = deserialize_hello_session(sessions);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at(1).inputs, (TextMap{{"k", "v"}}));
  // The reader has stopped right after the array; the comma, found past a space, is left for the
  // caller.
  EXPECT_EQ(sessions.peek(), ',');
  json::Reader profile("null");
  const auto no_profile = deserialize_hello_profile(profile);
  ASSERT_TRUE(no_profile);
  // There are two layers: the read succeeded, and the profile it read is absent.
  EXPECT_FALSE(no_profile->has_value());
  json::Reader tombstones("{}");
  EXPECT_EQ(outcome(deserialize_hello_tombstones(tombstones)), "invalid type: map, expected a sequence");
}

// --- the replay guard's nonces ---------------------------------------------

class NonceFiles : public ::testing::TestWithParam<Case> {};

TEST_P(NonceFiles, ReadOrFailWithTheExactText) {
  EXPECT_EQ(outcome(parse_nonce_set(GetParam().input)), GetParam().error);
}

// As with the hello, an unknown member of the object is skipped, but an extra element in the array
// form is an error.
INSTANTIATE_TEST_SUITE_P(
    HelloRecords, NonceFiles,
    ::testing::Values(Case{"EmptyObject", "{}", ""}, Case{"EmptyArray", "[]", ""},
                      Case{"UnknownMemberSkipped", R"({"seen":{},"other":[1,2]})", ""},
                      Case{"ArrayForm", R"([{"dev":["a"]}])", ""},
                      Case{"ArrayFormTooLong", R"([{},1])", "trailing characters"},
                      Case{"StringForASet", R"({"seen":{"dev":"alpha"}})",
                           "invalid type: string \"alpha\", expected a sequence"},
                      Case{"NullSeen", R"({"seen":null})", "invalid type: null, expected a map"},
                      Case{"NumericNonce", R"({"seen":{"dev":[1]}})", "invalid type: integer `1`, expected a string"},
                      Case{"SeenTwice", R"({"seen":{},"seen":{}})", "duplicate field `seen`"}),
    [](const auto& info) { return info.param.name; });

// A set drops repeated nonces and sorts the rest, so writing it back gives the same text whatever
// order they came in.
TEST(HelloRecords, NonceSetsHoldEachNonceOnceAndTheLaterDeviceEntry) {
  const auto sorted = parse_nonce_set(R"({"seen":{"dev":["beta","alpha","beta"]}})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->seen, (SeenNonces{{"dev", {"alpha", "beta"}}}));
  EXPECT_EQ(serialize_nonce_set(*sorted), R"({"seen":{"dev":["alpha","beta"]}})");
  const auto repeated = parse_nonce_set(R"({"seen":{"dev":["alpha"],"dev":["beta"]}})");
  ASSERT_TRUE(repeated);
  // The second entry for dev replaces the first and is not merged into it: alpha is gone.
  EXPECT_EQ(repeated->seen, (SeenNonces{{"dev", {"beta"}}}));
  EXPECT_EQ(parse_nonce_set("{}")->seen, SeenNonces{});
  json::Reader seen(R"({"b":[],"a":["n"]})");
  // A device with an empty list keeps its entry, and the devices come out in key order.
  EXPECT_EQ(deserialize_nonce_seen(seen), (SeenNonces{{"a", {"n"}}, {"b", {}}}));
}

// --- refusal reasons --------------------------------------------------------

TEST(HelloRecords, RefusalReasonsReadAsUnitNames) {
  const auto read = [](std::string_view text) {
    json::Reader reader(text);
    return deserialize_refusal_reason(reader);
  };
  EXPECT_EQ(read(R"("sealed")"), RefusalReason::Sealed);
  EXPECT_EQ(read(R"("undecodable")"), RefusalReason::Undecodable);
  // A reason may also be an object with the name as its key, but then its value must be null; the
  // 1 below is refused.
  EXPECT_EQ(read(R"({"sealed":null})"), RefusalReason::Sealed);
  // Names are matched by exact case, and the message lists every accepted one.
  EXPECT_EQ(outcome(read(R"("Sealed")")),
            "unknown variant `Sealed`, expected one of `sealed`, `unsupported`, `undecodable`");
  EXPECT_EQ(outcome(read(R"({"sealed":1})")), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(outcome(read("0")), "expected value");
}

// --- message pieces the desktop writes --------------------------------------

TEST(SyncMessagePieces, OffersCarryTheirSizeAsAWholeNumber) {
  SyncManifest manifest;
  // 4294967296 is 2 to the power 32, one more than 32 bits can hold, so a narrower size or an
  // exponent in the output would show up here.
  manifest.offers = {ArtifactOffer{"sha256:ab", "tavik-7", "audio.opus", 4294967296u, "aGVhZA==", "c2ln"}};
  manifest.meta_offers = {ArtifactOffer{"sha256:cd", "tavik-7", "meta.json", 0, "e30=", "c2ln"}};
  // The whole text is compared, which fixes the member order and shows that empty lists are
  // written as [] and a size of 0 is not left out.
  EXPECT_EQ(serialize_sync_manifest(manifest),
            R"({"v":5,"wants":[],"offers":[{"artifact_id":"sha256:ab","session":"tavik-7","name":"audio.opus",)"
            R"("size":4294967296,"header_b64":"aGVhZA==","header_sig_b64":"c2ln"}],"tombstones":[],"profile_wants":[],)"
            R"("profile_offers":[],"meta_wants":[],"meta_offers":[{"artifact_id":"sha256:cd","session":"tavik-7",)"
            R"("name":"meta.json","size":0,"header_b64":"e30=","header_sig_b64":"c2ln"}]})");
}

// The same side has two spellings: capitalised for the log and lower case in the JSON. They come
// from separate functions, so both are checked for each side.
TEST(SyncMessagePieces, RefusalsAreLowerCaseAndTheLogNamesCapitalised) {
  SyncStatus status;
  status.refused = {RefusalNotice{"tavik-9", "ph-2", RefusalReason::Undecodable}};
  const auto text = serialize_sync_status(status);
  ASSERT_TRUE(text);
  // Only the end of the text is compared, so members written before refused are not pinned here.
  // An unset turned_away is written as null, not dropped.
  EXPECT_TRUE(text->ends_with(
      R"("refused":[{"session":"tavik-9","device_id":"ph-2","reason":"undecodable"}],"platform":"linux",)"
      R"("turned_away":null})"))
      << *text;
  EXPECT_EQ(debug_out_of_date_side(OutOfDateSide::Desktop), "Desktop");
  EXPECT_EQ(debug_out_of_date_side(OutOfDateSide::Phone), "Phone");
  EXPECT_EQ(json::write(OutOfDateSide::Desktop), R"("desktop")");
  EXPECT_EQ(json::write(OutOfDateSide::Phone), R"("phone")");
}

}  // namespace
}  // namespace tavik::sync
