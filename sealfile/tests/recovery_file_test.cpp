/*
 * Creates recovery files, which wrap a key under five words, and opens them again with exact,
 * loosely typed and wrong words. One file is made for the whole fixture and shared; tests that
 * need a damaged one edit a copy. Every refusal must carry the same error text, whether the words
 * or the file are at fault.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tavik/base/base64.h"
#include "tavik/sealfile/recovery_file.h"
#include "tavik/sealfile/recovery_words.h"

namespace tavik::sealfile {
namespace {

const std::string WORDS = "abandon ability able about above";

class RecoveryFileTest : public ::testing::Test {
 protected:
  // Each creation runs a key derivation of 600000 iterations, so the suite pays for it once.
  static void SetUpTestSuite() {
    s_file = new std::string(create_recovery_file(WORDS, test::key_of(60)));
  }
  static void TearDownTestSuite() { delete s_file; }
  static std::string* s_file;
};
std::string* RecoveryFileTest::s_file = nullptr;

TEST_F(RecoveryFileTest, WritesTheMembersInOrderAndOpensWithTypedWords) {
  const std::string& file = *s_file;
  const std::vector<std::string> order = {"\"created_unix_seconds\":", "\"iterations\":600000,",
                                          "\"kdf\":\"pbkdf2-sha256\",", "\"nonce_b64\":\"", "\"salt_b64\":\"",
                                          "\"v\":1,", "\"wrapped_b64\":\""};
  std::size_t at = 0;
  for (const auto& member : order) {
    // Searching from the previous hit is what checks the order: a member that stands too early is
    // not found.
    const std::size_t found = file.find(member, at);
    ASSERT_NE(found, std::string::npos) << member;
    at = found;
  }
  EXPECT_EQ(file.find(' '), std::string::npos);
  // Case, repeated blanks, hyphen, line break, digit and full stop must all fall away, leaving the
  // phrase in WORDS.
  auto key = read_recovery_file("  ABANDON, Ability-able\nabout 7above. ", file);
  ASSERT_TRUE(key);
  EXPECT_TRUE(*key == test::key_of(60));
}

TEST_F(RecoveryFileTest, EveryFaultIsTheSameAuthenticationError) {
  const std::string& good = *s_file;
  // The text to replace must occur in the file: otherwise find gives npos and replace throws.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = good;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  const auto nonce_of = [](std::size_t n) { return "\"nonce_b64\":\"" + base::base64_encode(test::pattern(n)) + "\""; };
  const std::size_t nonce_at = good.find("\"nonce_b64\":\"");
  // The member's opening text is 13 characters long, so the search for the closing quote starts at
  // the first character of the value.
  const std::string nonce_member = good.substr(nonce_at, good.find('"', nonce_at + 13) + 1 - nonce_at);
  // Nonces of 11 and 13 bytes lie on either side of the 12 that are used. The last case has five
  // valid list words, so only the unwrapping can refuse it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"four words", good},
      {WORDS, replaced("\"v\":1", "\"v\":2")},
      {WORDS, replaced("pbkdf2-sha256", "pbkdf2-sha512")},
      {WORDS, replaced("600000", "600001")},
      {WORDS, replaced(nonce_member, nonce_of(11))},
      {WORDS, replaced(nonce_member, nonce_of(13))},
      {WORDS, good + "x"},
      {WORDS, replaced("\"v\":1,", "\"v\":1,\"v\":1,")},
      {"abandon ability able about zoo", good},
  };
  for (const auto& [words, file] : cases) {
    // "four words" is only a marker in the table; the phrase really passed is one word short.
    auto key = read_recovery_file(words == "four words" ? "abandon ability able about" : words, file);
    ASSERT_FALSE(key) << words << " " << file;
    EXPECT_EQ(key.error().to_string(), "sealed data did not authenticate");
  }
}

TEST(RecoveryFile, SaltOfAnotherLengthStillOpens) {
  const std::array<std::uint8_t, 12> nonce{};
  // A 20-byte salt must open because the reader takes the salt from the file. The fixed nonce and
  // time make this text repeatable.
  const std::string file = serialize_recovery_file(WORDS, test::pattern(20), nonce, test::key_of(61), 5);
  EXPECT_NE(file.find("\"created_unix_seconds\":5,"), std::string::npos);
  auto key = read_recovery_file(WORDS, file);
  ASSERT_TRUE(key);
  EXPECT_TRUE(*key == test::key_of(61));
}

TEST(RecoveryFile, TwoFilesForTheSameWordsDiffer) {
  const std::string a = create_recovery_file(WORDS, test::key_of(62));
  const std::string b = create_recovery_file(WORDS, test::key_of(62));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tavik::sealfile
