/*
 * Checks the JSON text that carries a session key wrapped to a content public key: the exact shape
 * written, the other shapes the reader accepts, and the error each kind of damage gives. A typical
 * test wraps with wrap_session_key, edits a value through member_of and with_member, then hands
 * the text to unwrap_session_key. Everything happens on strings in memory, with fresh random keys
 * for each test. The known-answer test at the end fixes its keys and nonce instead, so it can
 * compare the output byte for byte.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/key_file.h"

namespace tavik::sealfile {
namespace {

class KeyFileTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order and m_public is computed from m_content, so
  // m_content has to stay above it.
  crypto::Key32 m_content = crypto::random_secret<32>();
  PublicKey m_public = crypto::x25519_public_key(m_content);
  crypto::Key32 m_session = crypto::random_secret<32>();
};

// Replaces the text of one member's string value.
std::string with_member(std::string text, const std::string& member, const std::string& value) {
  // Matches only the compact form that wrap_session_key writes, with no space after the colon. The
  // member must be present, because both offsets below build on the position found here.
  const std::size_t key = text.find("\"" + member + "\":\"");
  // The 4 covers the two quotes around the name, the colon and the value's opening quote. For
  // nonce_b64 the value starts 9 + 4 = 13 characters after the match.
  const std::size_t start = key + member.size() + 4;
  // Base64 has no quote or backslash in its alphabet, so the next quote ends the value.
  const std::size_t end = text.find('"', start);
  return text.replace(start, end - start, value);
}

std::string member_of(const std::string& text, const std::string& member) {
  const std::size_t start = text.find("\"" + member + "\":\"") + member.size() + 4;
  return text.substr(start, text.find('"', start) - start);
}

TEST_F(KeyFileTest, WrittenFileHasItsExactShapeAndUnwraps) {
  const std::string text = wrap_session_key(m_public, m_session);
  // A 32-byte key takes 44 base64 characters, the 12-byte nonce 16, and the 48 wrapped bytes (32
  // of key, 16 of tag) 64. That makes 44 + 44 + 16 + 64 = 168, and the fixed JSON text adds 83.
  EXPECT_EQ(text.size(), 251u);
  EXPECT_TRUE(
      text.starts_with("{\"content_pub_b64\":\"" + base::base64_encode(m_public) + "\",\"ephemeral_pub_b64\":\""));
  const std::size_t nonce = text.find("\",\"nonce_b64\":\"");
  const std::size_t v = text.find("\",\"v\":1,\"wrapped_b64\":\"");
  EXPECT_NE(nonce, std::string::npos);
  EXPECT_NE(v, std::string::npos);
  EXPECT_LT(nonce, v);
  EXPECT_TRUE(text.ends_with("\"}"));

  auto unwrapped = unwrap_session_key(m_content, text);
  ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().to_string();
  EXPECT_TRUE(*unwrapped == m_session);
  EXPECT_EQ(*key_file_content_public_key(text), m_public);
}

// A wrap draws a new ephemeral key and nonce each time, so even the same session key gives
// different wrapped bytes. Only the recipient's public key repeats.
TEST_F(KeyFileTest, TwoWrapsOfOneKeyDiffer) {
  const std::string a = wrap_session_key(m_public, m_session);
  const std::string b = wrap_session_key(m_public, m_session);
  for (const char* member : {"ephemeral_pub_b64", "nonce_b64", "wrapped_b64"}) {
    EXPECT_NE(member_of(a, member), member_of(b, member)) << member;
  }
  EXPECT_EQ(member_of(a, "content_pub_b64"), member_of(b, "content_pub_b64"));
}

TEST_F(KeyFileTest, OtherOrderExtraMembersAndTheArrayFormReadTheSame) {
  const std::string text = wrap_session_key(m_public, m_session);
  // Spaces, a trailing newline and an unknown member with nested values must not disturb the
  // reader, which finds members by name here.
  const std::string reordered = "{ \"v\": 1, \"extra\": {\"a\": [1, 2]}, \"wrapped_b64\": \"" +
                                member_of(text, "wrapped_b64") + "\", \"nonce_b64\": \"" +
                                member_of(text, "nonce_b64") + "\", \"ephemeral_pub_b64\": \"" +
                                member_of(text, "ephemeral_pub_b64") + "\", \"content_pub_b64\": \"" +
                                member_of(text, "content_pub_b64") + "\" }\n";
  EXPECT_TRUE(*unwrap_session_key(m_content, reordered) == m_session);
  // An array has no names, so position decides: the values must stand in the written member order,
  // with the version fourth.
  const std::string array = "[\"" + member_of(text, "content_pub_b64") + "\",\"" +
                            member_of(text, "ephemeral_pub_b64") + "\",\"" + member_of(text, "nonce_b64") + "\",1,\"" +
                            member_of(text, "wrapped_b64") + "\"]";
  EXPECT_TRUE(*unwrap_session_key(m_content, array) == m_session);
}

struct BadFile {
  const char* name;
  std::string text;
  std::string shown;
};

TEST_F(KeyFileTest, DamagedFilesAreRefusedWithTheirText) {
  const std::string text = wrap_session_key(m_public, m_session);
  // The "x" values are not valid keys or nonces, yet the missing version is what gets reported:
  // the structure is checked before any value is decoded.
  const std::string without_v = "{\"content_pub_b64\":\"" + member_of(text, "content_pub_b64") +
                                "\",\"ephemeral_pub_b64\":\"x\",\"nonce_b64\":\"x\",\"wrapped_b64\":\"x\"}";
  std::string v2 = text;
  v2.replace(v2.find("\"v\":1"), 5, "\"v\":2");
  std::string twice = text;
  // Position 1 is just after the opening brace, so the text now holds v twice with the same value.
  // A repeat is refused even when both agree.
  twice.insert(1, "\"v\":1,");
  // The columns count to the character where parsing stopped: 9 is the closing bracket of the
  // nine-character array, 3 the closing quote of the string. AAAA is valid base64 but decodes to 3
  // bytes, so the length check refuses it. An empty shown means that only the error kind is
  // compared.
  const BadFile cases[] = {
      {"not_json", "key", "not a sealed file: key.json: expected value at line 1 column 1"},
      {"missing_v", without_v,
       "not a sealed file: key.json: missing field `v` at line 1 column " + std::to_string(without_v.size())},
      {"version_2", v2, "not a sealed file: key.json version 2"},
      {"trailing", text + "x", ""},
      {"duplicate", twice, ""},
      {"short_array", "[\"a\",\"b\"]",
       "not a sealed file: key.json: invalid length 2, expected struct KeyFile with 5 elements at line 1 column 9"},
      {"string", "\"x\"",
       "not a sealed file: key.json: invalid type: string \"x\", expected struct KeyFile at line 1 column 3"},
      {"bad_content_pub", with_member(text, "content_pub_b64", "AAAA"),
       "not a sealed file: content_pub_b64: not 32 bytes"},
  };
  for (const BadFile& c : cases) {
    auto result = unwrap_session_key(m_content, c.text);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), SealError::Kind::Format) << c.name;
    if (!c.shown.empty()) {
      EXPECT_EQ(result.error().to_string(), c.shown) << c.name;
    }
  }
}

TEST_F(KeyFileTest, AnotherContentKeyIsReportedBeforeAnyOtherDamage) {
  std::string text = wrap_session_key(m_public, m_session);
  // With two members broken, the error tells the order of the checks: the content public key is
  // compared first, then the nonce is decoded, then the wrapped bytes.
  text = with_member(text, "nonce_b64", "!!");
  text = with_member(text, "wrapped_b64", "!!");
  EXPECT_EQ(unwrap_session_key(crypto::random_secret<32>(), text).error().kind(), SealError::Kind::OtherContentKey);
  EXPECT_EQ(unwrap_session_key(m_content, text).error().to_string(), "not a sealed file: nonce_b64: not 12 bytes");
}

TEST_F(KeyFileTest, OneChangedByteInTheWrapFailsToAuthenticate) {
  const std::string text = wrap_session_key(m_public, m_session);
  for (const char* member : {"wrapped_b64", "nonce_b64", "ephemeral_pub_b64"}) {
    auto bytes = *base::base64_decode(member_of(text, member));
    // The flipped bit leaves length and base64 valid, so the damage passes every format check and
    // is noticed only when the tag is verified.
    bytes[3] ^= 1;
    const auto damaged = with_member(text, member, base::base64_encode(bytes));
    EXPECT_EQ(unwrap_session_key(m_content, damaged).error().kind(), SealError::Kind::Auth) << member;
  }
  // A single character cannot be base64, so this is a format error instead. The prefix
  // "wrapped_b64: " is 13 characters long.
  EXPECT_EQ(unwrap_session_key(m_content, with_member(text, "wrapped_b64", "a")).error().format_text().substr(0, 13),
            "wrapped_b64: ");
}

TEST_F(KeyFileTest, WrapOfAShortSecretIsRefusedAfterOpening) {
  const std::string text = wrap_session_key(m_public, m_session);
  // A genuine wrap for the right recipient and context, holding 16 bytes instead of 32. It
  // authenticates, so only the length check after decryption can refuse it. Its three values
  // belong together and must all be replaced.
  const WrapResult wrap = x25519_wrap(m_public, crypto::as_bytes(KEY_FILE_CONTEXT), test::pattern(16));
  std::string damaged = with_member(text, "ephemeral_pub_b64", base::base64_encode(wrap.ephemeral_public_key));
  damaged = with_member(damaged, "nonce_b64", base::base64_encode(wrap.nonce));
  damaged = with_member(damaged, "wrapped_b64", base::base64_encode(wrap.ciphertext_and_tag));
  EXPECT_EQ(unwrap_session_key(m_content, damaged).error().to_string(), "not a sealed file: session key length");
}

// A key.json computed outside this code base, from the format alone, so a
// wrap that both sides get wrong the same way cannot pass. It was made with
// Debian's python3-cryptography (38.0.4):
//   eph = X25519PrivateKey.from_private_bytes(EPHEMERAL)
//   content_pub = X25519PrivateKey.from_private_bytes(CONTENT).public_key()
//   shared = eph.exchange(content_pub)
//   info = b"tavik-keyfile-wrap" + raw(eph.public_key()) + raw(content_pub)
//   aes = HKDF(SHA256(), 32, salt=b"tavik-x25519-wrap", info=info).derive(shared)
//   wrapped = AESGCM(aes).encrypt(NONCE, SESSION, None)
// and written with json.dumps(separators=(",", ":")) in the member order.
TEST(KeyFileKnownAnswer, FixedKeysGiveTheExactFileAndItUnwraps) {
  const auto counting = [](std::uint8_t first) {
    std::array<std::uint8_t, 32> raw;
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(first + i);
    return crypto::Key32(raw);
  };
  const crypto::Key32 content = counting(0x01);    // 01 02 .. 20
  const crypto::Key32 ephemeral = counting(0x41);  // 41 42 .. 60
  const crypto::Key32 session = counting(0xc0);    // c0 c1 .. df
  Nonce nonce;
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xa0 + i);  // a0 .. ab
  const std::string expected =
      R"({"content_pub_b64":"B6N8vBQgk8i3VdwbEOhstCY3StFqqFPtC9/AsrhtHHw=",)"
      R"("ephemeral_pub_b64":"ZLEBsdC+WocEvQePmJUAH8A+jp+VIvGI3RKNmEbUhGY=","nonce_b64":"oKGio6Slpqeoqaqr","v":1,)"
      R"("wrapped_b64":"ZPaTWCzuiHoBi3NZKtGbnRa6CgcilxZGWwZq/GzTi1oCRLlXVnMudD1MJB2l5PZe"})";

  // wrap_session_key draws its ephemeral key and nonce at random, so an exact comparison needs the
  // variant that takes them as arguments.
  EXPECT_EQ(wrap_session_key_with(crypto::x25519_public_key(content), session, ephemeral, nonce), expected);
  auto unwrapped = unwrap_session_key(content, expected);
  ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().to_string();
  EXPECT_TRUE(*unwrapped == session);
}

}  // namespace
}  // namespace tavik::sealfile
