// The signed texts of requests and responses, and the strict check of a
// phone's signature over them.

#include "tavik/sync/identity/request_signing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "tavik/base/base64.h"
#include "tavik/crypto/ed25519.h"
#include "tavik/crypto/hash.h"

namespace tavik::sync {
namespace {

// Checks two things against fixed values: the exact text built for signing a request or a
// response, and the verdict on a signature given as base64 text. The signature half derives one
// genuine key and signature from a fixed seed, then bends one property at a time through small
// text helpers, and a table runs each variant through the same verify call. The constants are
// built at start-up in the order they stand, so each must follow those it uses.
const std::vector<std::uint8_t> BODY = {'{', '}'};

TEST(SigningTexts, JoinTheirFieldsWithLineFeedsAndNoneAtTheEnd) {
  EXPECT_EQ(request_signing_text("POST", "/hello", "dev", "n1", BODY),
            "POST\n/hello\ndev\nn1\nsha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  // An empty body is the digest of the empty input.
  EXPECT_EQ(request_signing_text("GET", "/x", "d", "n", {}),
            "GET\n/x\nd\nn\nsha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A response text starts with the status in decimal and carries no device field, while the
  // request's nonce stays in it and so binds the answer to that request.
  EXPECT_EQ(response_signing_text(200, "/hello", "n1", BODY),
            "200\n/hello\nn1\nsha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_FALSE(response_signing_text(426, "/hello", "n", {}).ends_with("\n"));
}

// The RFC 8032 key of test 1: its public key's text holds a "/", so its
// URL-safe text differs.
crypto::Key32 rfc_seed() {
  constexpr std::array<std::uint8_t, 32> seed = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                                 0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                                 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  return crypto::Key32(seed);
}

const std::string MESSAGE_TEXT = "strict";
const std::string KEY = base::base64_encode(crypto::ed25519_public_key(rfc_seed()));
// Needs MESSAGE_TEXT defined above it. Ed25519 signing is deterministic, so this text is the same
// on every run.
const std::string SIGNATURE = base::base64_encode(crypto::ed25519_sign(rfc_seed(), crypto::as_bytes(MESSAGE_TEXT)));

// Swaps only the two characters in which the alphabets differ; length and padding stay, so a
// refusal can come only from the alphabet.
std::string url_safe(std::string text) {
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  return text;
}

// 32 bytes encode to 44 characters with one "=", 64 bytes to 88 with two; this leaves 43 and 86.
std::string unpadded(std::string text) {
  while (text.ends_with('=')) text.pop_back();
  return text;
}

std::string bytes_b64(std::size_t size, std::uint8_t fill) { return base::base64_encode(std::vector<std::uint8_t>(size, fill)); }

// Reads two digits per byte, so "0100" gives the bytes 1 and 0. An odd last digit would be
// dropped, and std::stoi throws on a pair that does not start as hex.
std::string hex_b64(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return base::base64_encode(bytes);
}

struct SignatureCase {
  // Becomes the test's name suffix, so it must be unique and hold only characters GoogleTest
  // allows there.
  std::string name;
  std::string key;
  std::string signature;
  bool valid;
};

class SignatureChecks : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureChecks, FollowTheStrictRule) {
  // The message is the same for every row; "OtherMessage" differs by its signature instead.
  EXPECT_EQ(verify_request_signature(GetParam().key, GetParam().signature, crypto::as_bytes(MESSAGE_TEXT)),
            GetParam().valid);
}

const std::string NEUTRAL = hex_b64("0100000000000000000000000000000000000000000000000000000000000000");
// R the neutral point, S = H(R || A || M) * a: the equation holds.
const std::string SMALL_R = hex_b64(
    "0100000000000000000000000000000000000000000000000000000000000000"
    "da60b2da9a36c3be52a83e472fa3693ad39c9d80019737e8dcf995ad9966fa07");
// A genuine signature with the group order added to S.
const std::string LARGE_S = hex_b64(
    "b27400cb7de7083587dd13e30b83b4724be41d5a32afa8fb35eca286064fed74"
    "055239166e52383fb0a2c7355335c3c25f89379684b0e443ffc527270789b015");

// Keys of 31, 32 and 33 bytes all encode to 44 characters, so the decoded size must decide.
// LARGE_S ends in 0x15, above the group order's top byte 0x10 yet with its three high bits clear,
// so testing those bits alone would let it through. SMALL_R's S ends in 0x07, below the order,
// which leaves R as the reason to refuse it.
INSTANTIATE_TEST_SUITE_P(
    RequestSigning, SignatureChecks,
    ::testing::Values(SignatureCase{"Genuine", KEY, SIGNATURE, true},
                      SignatureCase{"KeyOf31Bytes", bytes_b64(31, 7), SIGNATURE, false},
                      SignatureCase{"KeyOf33Bytes", bytes_b64(33, 7), SIGNATURE, false},
                      SignatureCase{"KeyUnpadded", unpadded(KEY), SIGNATURE, false},
                      SignatureCase{"KeyUrlSafe", url_safe(KEY), SIGNATURE, false},
                      SignatureCase{"KeyNotAPoint", hex_b64("0200000000000000000000000000000000000000000000000000000000000000"),
                                    SIGNATURE, false},
                      // Under the neutral key, R neutral and S = 0 satisfy the equation.
                      SignatureCase{"KeyOfSmallOrder", NEUTRAL,
                                    hex_b64("01" + std::string(126, '0')), false},
                      SignatureCase{"SignatureOf63Bytes", KEY, bytes_b64(63, 1), false},
                      SignatureCase{"SignatureOf65Bytes", KEY, bytes_b64(65, 1), false},
                      SignatureCase{"SignatureUnpadded", KEY, unpadded(SIGNATURE), false},
                      SignatureCase{"SignatureUrlSafe", KEY, url_safe(SIGNATURE), false},
                      SignatureCase{"SmallOrderR", KEY, SMALL_R, false},
                      SignatureCase{"SNotBelowTheGroupOrder", KEY, LARGE_S, false},
                      SignatureCase{"OtherMessage", KEY,
                                    base::base64_encode(crypto::ed25519_sign(rfc_seed(), crypto::as_bytes("other"))),
                                    false}),
    [](const auto& info) { return info.param.name; });

TEST(SignatureChecks, TheTextsUsedAboveReallyDifferInTheirAlphabetAndPadding) {
  // Were a text free of "+" and "/", its URL-safe row would equal the genuine one and wrongly
  // expect a refusal.
  EXPECT_NE(url_safe(KEY), KEY);
  EXPECT_NE(url_safe(SIGNATURE), SIGNATURE);
  EXPECT_NE(unpadded(KEY), KEY);
  EXPECT_NE(unpadded(SIGNATURE), SIGNATURE);
}

}  // namespace
}  // namespace tavik::sync
