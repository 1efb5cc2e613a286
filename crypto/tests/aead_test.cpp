/*
 * Tests AES-256-GCM sealing and opening, in one call and in parts. Published vectors fix the exact
 * ciphertext and tag, and the part-wise sealer must reproduce them at every split. Other tests
 * damage each byte of a message, switch one object between directions, move it, and feed it input
 * too short to hold a tag. One test searches memory for the raw key, to show that the cipher
 * object leaves no more copies of it than a bare OpenSSL context does.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <optional>
#include <vector>

#include "hex.h"
#include "key_copies.h"
#include "tavik/crypto/aead.h"
#include "tavik/crypto/random.h"

namespace tavik::crypto {
namespace {

using test::fixed;
using test::hex;
using test::unhex;

// One case, with its byte strings in hex. The last 32 digits of the expected output are the
// 16-byte tag, so an empty plaintext still expects 32 digits.
struct GcmVector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* aad;
  const char* plaintext;
  const char* ciphertext_and_tag;
};

// AES-256 cases of the published GCM test vectors (cases 13 to 16).
const GcmVector VECTORS[] = {
    {"empty", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one_block", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"four_blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"with_aad", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

class GcmVectors : public ::testing::TestWithParam<GcmVector> {};

TEST_P(GcmVectors, SealMatchesTheStandardVectorAndOpensBack) {
  const GcmVector& v = GetParam();
  const auto key = unhex(v.key);
  const auto nonce = unhex(v.nonce);
  const auto aad = unhex(v.aad);
  const auto plaintext = unhex(v.plaintext);
  Aes256Gcm gcm(fixed<32>(key));
  std::vector<std::uint8_t> sealed(plaintext.size() + AES_GCM_TAG_BYTES);
  gcm.seal(fixed<12>(nonce), aad, plaintext, sealed);
  EXPECT_EQ(hex(sealed), v.ciphertext_and_tag);

  std::vector<std::uint8_t> opened(plaintext.size());
  ASSERT_TRUE(gcm.open(fixed<12>(nonce), aad, sealed, opened));
  EXPECT_EQ(opened, plaintext);
}

// Split at every byte, and in place: odd splits cross the 16-byte blocks,
// which the cipher must carry over between parts.
TEST_P(GcmVectors, SealingInPartsGivesTheStandardVectorWhereverTheMessageIsSplit) {
  const GcmVector& v = GetParam();
  const auto key = unhex(v.key);
  const auto nonce = unhex(v.nonce);
  const auto aad = unhex(v.aad);
  const auto plaintext = unhex(v.plaintext);
  // Both ends are included, so one part may be empty: a 60-byte plaintext gives 61 rounds, and the
  // empty vector gives one round with two empty parts.
  for (std::size_t split = 0; split <= plaintext.size(); ++split) {
    Aes256GcmSealer sealer(fixed<32>(key), fixed<12>(nonce), aad);
    std::vector<std::uint8_t> sealed = plaintext;
    // A view into `sealed`. It must not be used after the tag is inserted, as growing the vector
    // can move its bytes.
    const std::span<std::uint8_t> whole(sealed);
    sealer.seal(whole.first(split), whole.first(split));
    sealer.seal(whole.subspan(split), whole.subspan(split));
    const auto tag = sealer.finish();
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    EXPECT_EQ(hex(sealed), v.ciphertext_and_tag) << "split at " << split;
  }
}

INSTANTIATE_TEST_SUITE_P(Aes256, GcmVectors, ::testing::ValuesIn(VECTORS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Aes256GcmTest, AnyChangedByteFailsToOpenAndWipesTheOutput) {
  const auto key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const auto nonce = unhex("cafebabefacedbaddecaf888");
  const std::vector<std::uint8_t> aad = {1, 2, 3};
  const std::vector<std::uint8_t> plaintext(40, 0x5a);
  Aes256Gcm gcm(fixed<32>(key));
  std::vector<std::uint8_t> sealed(plaintext.size() + AES_GCM_TAG_BYTES);
  gcm.seal(fixed<12>(nonce), aad, plaintext, sealed);

  // 40 bytes of ciphertext and 16 of tag make 56 rounds: bytes 0 to 39 damage the ciphertext, 40
  // to 55 the tag.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto damaged = sealed;
    damaged[i] ^= 0x01;
    // Filled with 0xff so that the zeros expected below can only come from the failed open.
    std::vector<std::uint8_t> opened(plaintext.size(), 0xff);
    EXPECT_FALSE(gcm.open(fixed<12>(nonce), aad, damaged, opened)) << "byte " << i;
    EXPECT_EQ(opened, std::vector<std::uint8_t>(plaintext.size(), 0)) << "byte " << i;
  }
  std::vector<std::uint8_t> opened(plaintext.size());
  const std::vector<std::uint8_t> other_aad = {1, 2, 4};
  // The ciphertext and tag are intact here and only the associated data differs. The next line
  // shows that a failed open leaves the object usable.
  EXPECT_FALSE(gcm.open(fixed<12>(nonce), other_aad, sealed, opened));
  EXPECT_TRUE(gcm.open(fixed<12>(nonce), aad, sealed, opened));
}

// One context seals and opens: opening before any sealing, then sealing,
// then opening again all use the one expanded key.
TEST(Aes256GcmTest, OneObjectOpensBeforeItSealsAndKeepsBothDirections) {
  const GcmVector& v = VECTORS[3];
  const auto key = unhex(v.key);
  const auto nonce = unhex(v.nonce);
  const auto aad = unhex(v.aad);
  const auto plaintext = unhex(v.plaintext);
  const auto expected = unhex(v.ciphertext_and_tag);
  Aes256Gcm gcm(fixed<32>(key));
  std::vector<std::uint8_t> opened(plaintext.size());
  ASSERT_TRUE(gcm.open(fixed<12>(nonce), aad, expected, opened));
  EXPECT_EQ(opened, plaintext);
  std::vector<std::uint8_t> sealed(plaintext.size() + AES_GCM_TAG_BYTES);
  gcm.seal(fixed<12>(nonce), aad, plaintext, sealed);
  EXPECT_EQ(hex(sealed), v.ciphertext_and_tag);
  // Cleared so that the comparison cannot pass on plaintext left from the first open.
  std::fill(opened.begin(), opened.end(), std::uint8_t{0});
  ASSERT_TRUE(gcm.open(fixed<12>(nonce), aad, sealed, opened));
  EXPECT_EQ(opened, plaintext);

  // A moved object keeps its context.
  Aes256Gcm moved(std::move(gcm));
  moved.seal(fixed<12>(nonce), aad, plaintext, sealed);
  EXPECT_EQ(hex(sealed), v.ciphertext_and_tag);
}

// The raw key is needed only to expand it: once the cipher holds the
// expanded key, the object keeps no copy of its own, whichever directions
// it has used. A bare OpenSSL context under the same key shows how many
// copies the expanded key itself holds (AES-NI keeps the key as its first
// round keys).
TEST(Aes256GcmTest, KeepsNoCopyOfTheKeyBesideTheExpandedKey) {
  // The test keeps the key only in masked form, so its own variable does not add to the raw copies
  // being counted.
  std::array<std::uint8_t, 32> masked{};
  {
    const Key32 drawn = random_secret<32>();
    for (std::size_t i = 0; i < masked.size(); ++i) masked[i] = drawn.bytes()[i] ^ test::KEY_MASK;
  }
  // Rebuilds the raw key for the length of one call and wipes it afterwards, so copies found later
  // were made by the code that used it. An ASSERT failing inside `use` leaves only that lambda,
  // and the wipe still runs.
  const auto with_key = [&](auto&& use) {
    Key32 key;
    for (std::size_t i = 0; i < masked.size(); ++i) key.data()[i] = masked[i] ^ test::KEY_MASK;
    use(key);
    key.wipe();
  };
  // The baseline. Later counts are compared with it, so copies already lying in memory are not
  // blamed on the cipher.
  const std::size_t before = test::copies_in_memory(masked);

  EVP_CIPHER_CTX* bare = EVP_CIPHER_CTX_new();
  with_key([&](const Key32& key) {
    ASSERT_EQ(EVP_EncryptInit_ex(bare, EVP_aes_256_gcm(), nullptr, key.data(), nullptr), 1);
  });
  const std::size_t in_openssl = test::copies_in_memory(masked) - before;
  EVP_CIPHER_CTX_free(bare);
  // The freed context must leave nothing behind, or the counts for the object under test would
  // start from the wrong baseline.
  ASSERT_EQ(test::copies_in_memory(masked), before);

  std::optional<Aes256Gcm> gcm;
  // The raw key is gone once this returns, so the sealing and opening below must work from the
  // expanded key alone.
  with_key([&](const Key32& key) { gcm.emplace(key.bytes()); });
  const std::array<std::uint8_t, 12> nonce{};
  const std::vector<std::uint8_t> plaintext(100, 7);
  std::vector<std::uint8_t> sealed(plaintext.size() + AES_GCM_TAG_BYTES);
  gcm->seal(nonce, {}, plaintext, sealed);
  // An upper bound, not an equality: holding fewer copies than the bare context is fine too.
  EXPECT_LE(test::copies_in_memory(masked) - before, in_openssl) << "after sealing";
  std::vector<std::uint8_t> opened(plaintext.size());
  ASSERT_TRUE(gcm->open(nonce, {}, sealed, opened));
  EXPECT_LE(test::copies_in_memory(masked) - before, in_openssl) << "after sealing and opening";
  // Destroying the object must also clear the expanded key, which can contain the raw one.
  gcm.reset();
  EXPECT_EQ(test::copies_in_memory(masked), before) << "after the object is gone";
}

TEST(Aes256GcmTest, InputShorterThanATagDoesNotOpen) {
  const std::vector<std::uint8_t> key(32, 7);
  const std::vector<std::uint8_t> nonce(12, 1);
  Aes256Gcm gcm(fixed<32>(key));
  // One byte short of a 16-byte tag, so there is no plaintext length to speak of and the output
  // span is empty.
  const std::vector<std::uint8_t> short_input(15, 0);
  std::span<std::uint8_t> none;
  EXPECT_FALSE(gcm.open(fixed<12>(nonce), {}, short_input, none));
}

}  // namespace
}  // namespace tavik::crypto
