// The pairing request reader and the two pairing replies: exact bytes,
// exact error texts, both request forms.

#include "tavik/sync/pairing_records.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::sync {
namespace {

// Pins down the JSON of a pairing, from the request a phone sends to the two replies it gets.
// Requests are read from text and compared as whole records, or refused with an exact message and
// position. Replies take the other way: a record is written, compared byte for byte, then read
// back to show that nothing was lost. This constant and full_request() hold the same data as text
// and as a record, so a change to one needs the same change in the other.
const std::string FULL_REQUEST = R"({"v":1,"device_id":"ph-1","name":"Anna's phone","platform":"ios",)"
                                 R"("ed25519_pub_b64":"RUQ=","tls_cert_der_b64":"Q0VSVA=="})";

// Filled by position, so the values must follow the member order of PairRequest, which is also the
// order the array form uses.
PairRequest full_request() { return PairRequest{1, "ph-1", "Anna's phone", "ios", "RUQ=", "Q0VSVA=="}; }

struct ReadCase {
  // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  std::string name;
  std::string input;
  PairRequest expected;
};

class PairRequestReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PairRequestReads, GivesTheRecord) {
  const auto request = deserialize_pair_request(GetParam().input);
  // Fatal, because the comparison below dereferences the request; on failure the reader's own
  // message is printed.
  ASSERT_TRUE(request) << request.error().to_string();
  EXPECT_EQ(*request, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    PairRecords, PairRequestReads,
    ::testing::Values(ReadCase{"ObjectForm", FULL_REQUEST, full_request()},
                      ReadCase{"UnknownMemberDropped",
                               R"({"model":{"family":["x",{"y":null}]},"v":1,"device_id":"ph-1","name":"Anna's phone",)"
                               R"("platform":"ios","ed25519_pub_b64":"RUQ=","tls_cert_der_b64":"Q0VSVA=="})",
                               full_request()},
                      ReadCase{"ArrayForm", R"([1,"ph-1","Anna's phone","ios","RUQ=","Q0VSVA=="])", full_request()},
                      ReadCase{"TrailingNewline", FULL_REQUEST + "\n", full_request()},
                      ReadCase{"EscapesDecoded",
                               R"({"v":4294967295,"device_id":"","name":"\u00c5sa \"A\"","platform":"x",)"
                               R"("ed25519_pub_b64":"not base64","tls_cert_der_b64":""})",
                               PairRequest{4294967295U, "", "\xc3\x85sa \"A\"", "x", "not base64", ""}}),
    [](const auto& info) { return info.param.name; });

struct ErrorCase {
  std::string input;
  std::string error;  // with its position
};

class PairRequestErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PairRequestErrors, AreWordedExactly) {
  const auto request = deserialize_pair_request(GetParam().input);
  // An accepted request has no error to read, so the test stops here in that case.
  ASSERT_FALSE(request) << GetParam().input;
  EXPECT_EQ(request.error().to_string(), GetParam().error) << GetParam().input;
}

// Columns count from 1, and a wrong value is reported at its last character: in {"v":2.0} the
// number fills columns 6 to 8, giving 8. A duplicate is reported at the end of the second key,
// trailing characters at the first extra one. When several fields are missing, one is named: the
// second row lacks both name and platform and reports name. A bad value is reported at once,
// before missing fields are looked for.
INSTANTIATE_TEST_SUITE_P(
    PairRecords, PairRequestErrors,
    ::testing::Values(
        ErrorCase{R"({"v":1,"device_id":"a","name":"n","platform":"p","ed25519_pub_b64":"e"})",
                  "missing field `tls_cert_der_b64` at line 1 column 71"},
        ErrorCase{R"({"v":1,"device_id":"a","ed25519_pub_b64":"e","tls_cert_der_b64":"t"})",
                  "missing field `name` at line 1 column 68"},
        ErrorCase{R"({"v":2.0})", "invalid type: floating point `2.0`, expected u32 at line 1 column 8"},
        ErrorCase{R"({"v":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
        ErrorCase{R"({"v":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        ErrorCase{R"({"v":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 8"},
        ErrorCase{R"({"v":null})", "invalid type: null, expected u32 at line 1 column 9"},
        ErrorCase{R"({"v":true})", "invalid type: boolean `true`, expected u32 at line 1 column 9"},
        ErrorCase{R"({"device_id":"a","device_id":"a"})", "duplicate field `device_id` at line 1 column 28"},
        ErrorCase{R"({"v":1,"name":7})", "invalid type: integer `7`, expected a string at line 1 column 15"},
        ErrorCase{R"({"v":1,"name":null})", "invalid type: null, expected a string at line 1 column 18"},
        ErrorCase{R"([1,"a","n","p","e"])",
                  "invalid length 5, expected struct PairRequest with 6 elements at line 1 column 19"},
        ErrorCase{R"([1,"a","n","p","e","t","x"])", "trailing characters at line 1 column 24"},
        ErrorCase{R"("pair")", "invalid type: string \"pair\", expected struct PairRequest at line 1 column 6"},
        ErrorCase{"null", "invalid type: null, expected struct PairRequest at line 1 column 4"},
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        ErrorCase{FULL_REQUEST + "\n{}", "trailing characters at line 2 column 1"},
        ErrorCase{R"({"v":1,"x":[1,}]})", "expected value at line 1 column 15"},
        ErrorCase{R"({"v":1 "name":"n"})", "expected `,` or `}` at line 1 column 8"},
        ErrorCase{R"({"v":1,)", "EOF while parsing a value at line 1 column 7"}));

TEST(PairRecords, UnknownMembersNestDeepButNotPastTheLimit) {
  std::string deep = R"({"v":1,"x":)";
  // 126 arrays inside the outer object make 127 levels, which are still read.
  for (int i = 0; i < 126; ++i) deep += "[";
  for (int i = 0; i < 126; ++i) deep += "]";
  // The complaint about device_id shows that the nested value was skipped and the object read to
  // its end. message() leaves out the position that to_string() adds.
  EXPECT_EQ(deserialize_pair_request(deep + "}").error().message(), "missing field `device_id`");
  std::string deeper = R"({"v":1,"x":)";
  // One array more makes 128 levels, and the reader refuses before it can notice missing fields.
  for (int i = 0; i < 127; ++i) deeper += "[";
  for (int i = 0; i < 127; ++i) deeper += "]";
  EXPECT_EQ(deserialize_pair_request(deeper + "}").error().message(), "recursion limit exceeded");
}

TEST(PairRecords, ReplyV1IsCompactWithPortLast) {
  const PairReplyV1 reply{1, "desk-7", "Büro \"PC\"", "WFg=", "RUQ=", 7845};
  const auto text = serialize_pairing_reply_v1(reply);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"v":1,"device_id":"desk-7","name":"Büro \"PC\"","x25519_pub_b64":"WFg=",)"
                   R"("phone_ed25519_pub_b64":"RUQ=","port":7845})");
  EXPECT_TRUE(text->ends_with(R"(,"port":7845})"));
  // Reading the text back catches a member that is written under one name and read under another.
  EXPECT_EQ(json::read<PairReplyV1>(*text), reply);
}

TEST(PairRecords, ReplyV2PutsHostAndPortBeforeTheEphemeralKey) {
  // Twelve values by position. 65535 is the highest port number and must come out whole, as a bare
  // number.
  const PairReplyV2 reply{2,          "c2Vzc2lvbg==", "desk-7", "Desk\n1", "RUQ=", "WFg=",
                          "U1BLSQ==", "192.168.1.20", 65535,    "RVBI",    "Tk9O", "Q0Q="};
  const auto text = serialize_pairing_reply_v2(reply);
  ASSERT_TRUE(text);
  // In a raw string \n is a backslash and an n, so the line break in the name is expected in
  // escaped form. Member names are case-sensitive, including the capital in cD_b64.
  EXPECT_EQ(*text,
            R"({"v":2,"session_id":"c2Vzc2lvbg==","device_id":"desk-7","name":"Desk\n1","ed25519_pub_b64":"RUQ=",)"
            R"("x25519_pub_b64":"WFg=","tls_spki_sha256_b64":"U1BLSQ==","host":"192.168.1.20","port":65535,)"
            R"("eph_pub_b64":"RVBI","nonce_b64":"Tk9O","cD_b64":"Q0Q="})");
  EXPECT_EQ(json::read<PairReplyV2>(*text), reply);
}

TEST(PairRecords, ControlCharactersInNamesAreEscaped) {
  const PairReplyV1 reply{1, "d", std::string("a\x01\tb\\", 5), "x", "p", 1};
  EXPECT_EQ(
      serialize_pairing_reply_v1(reply).value(),
      R"({"v":1,"device_id":"d","name":"a\u0001\tb\\","x25519_pub_b64":"x","phone_ed25519_pub_b64":"p","port":1})");
}

struct NameCase {
  std::string name;
  std::string expected;
};

class PairingNames : public ::testing::TestWithParam<NameCase> {};

// The limit is 255 bytes, not characters, and a character that does not fit is dropped whole. The
// result can thus be shorter than the limit: 253 letters and a 4-byte character make 257 bytes, of
// which 253 remain.
TEST_P(PairingNames, AreCutOnACharacterBoundary) { EXPECT_EQ(pairing_name(GetParam().name), GetParam().expected); }

// Both sides of the limit are covered: 255 bytes pass unchanged and 300 are cut to 255. An empty
// name stays empty, with no default put in its place.
INSTANTIATE_TEST_SUITE_P(
    PairRecords, PairingNames,
    ::testing::Values(NameCase{"", ""}, NameCase{"desk", "desk"},
                      NameCase{std::string(255, 'a'), std::string(255, 'a')},
                      NameCase{std::string(300, 'a'), std::string(255, 'a')},
                      // "é" (2 bytes) at bytes 254-255: it would be split, so the cut falls before it.
                      NameCase{std::string(254, 'a') + "\xc3\xa9" + "z", std::string(254, 'a')},
                      // "€" (3 bytes) ending exactly at byte 255 stays.
                      NameCase{std::string(252, 'a') + "\xe2\x82\xac" + "z", std::string(252, 'a') + "\xe2\x82\xac"},
                      // A 4-byte character straddling the limit goes whole.
                      NameCase{std::string(253, 'a') + "\xf0\x9f\x98\x80", std::string(253, 'a')}));

}  // namespace
}  // namespace tavik::sync
