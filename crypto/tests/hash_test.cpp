/*
 * Checks the hash, MAC and key derivation functions against fixed vectors, comparing results as
 * lowercase hex so a mismatch prints readably. Text inputs go in through as_bytes and binary ones
 * through unhex. The HKDF tests build on each other's values: the pseudorandom key that one feeds
 * to hkdf_expand is the one another derives with hmac_sha256 from the same salt and input key. The
 * Argon2id tests cover sensitivity to each input, stored outputs and the error for a refused salt.
 */
#include <gtest/gtest.h>

#include "hex.h"
#include "tavik/crypto/argon2id.h"
#include "tavik/crypto/hash.h"

namespace tavik::crypto {
namespace {

using test::hex;
using test::unhex;

TEST(Sha256Test, StandardVectorsOneShotAndIncremental) {
  EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  Sha256 digest;
  // Splitting "abc" over two updates must give the one-shot digest: only the joined bytes count,
  // not where the calls divide them.
  digest.update(as_bytes("a"));
  digest.update(as_bytes("bc"));
  EXPECT_EQ(hex(digest.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // After finish() the object starts over.
  EXPECT_EQ(hex(digest.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HmacSha256Test, Rfc4231Case2) {
  EXPECT_EQ(hex(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HkdfSha256Test, Rfc5869Case1) {
  const auto ikm = unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const auto salt = unhex("000102030405060708090a0b0c");
  const auto info = unhex("f0f1f2f3f4f5f6f7f8f9");
  // 42 bytes need two 32-byte HMAC outputs, the second cut to 10, so both the chaining of blocks
  // and the final truncation are covered.
  std::vector<std::uint8_t> okm(42);
  hkdf_sha256(salt, ikm, info, okm);
  EXPECT_EQ(hex(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

  // The key form has to equal the first 32 bytes of the longer output, since HKDF's output length
  // only decides where the stream is cut.
  const Key32 key = hkdf_sha256_key(salt, ikm, info);
  EXPECT_EQ(hex(key.bytes()), hex(std::span(okm).first(32)));
}

// Starts after the extract step: prk is what extraction gives for the salt and input key of the
// case above, so the output must be the first 32 bytes of that case's 42.
TEST(HkdfExpandTest, Rfc5869Case1FromThePseudorandomKey) {
  const auto prk = unhex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  const auto info = unhex("f0f1f2f3f4f5f6f7f8f9");
  const std::string okm = "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf";
  std::vector<std::uint8_t> out32(32);
  hkdf_expand(prk, info, out32);
  EXPECT_EQ(hex(out32), okm);
  std::vector<std::uint8_t> out16(16);
  hkdf_expand(prk, info, out16);
  // 16 bytes are 32 hex digits: a shorter output is a prefix of the longer one.
  EXPECT_EQ(hex(out16), okm.substr(0, 32));
}

TEST(HkdfExpandTest, LabelsAroundOneHashBlockGiveTheFirstBlock) {
  // With 63 label bytes the counter byte completes the first 64-byte HMAC
  // block; with 64 it starts a second one. T(1) is HMAC(prk, label || 0x01)
  // either way, and matches the extract-then-expand result for the same
  // pseudorandom key.
  const auto ikm = unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const auto salt = unhex("000102030405060708090a0b0c");
  // HKDF's extract step is HMAC with the salt as the key and the input key material as the
  // message, so hmac_sha256 gives the pseudorandom key directly.
  const auto prk = hmac_sha256(salt, ikm);
  EXPECT_EQ(hex(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  for (const std::size_t length : {63u, 64u}) {
    std::vector<std::uint8_t> label(length);
    // Each byte differs from the others (0xa0 up to 0xdf for 64 bytes, with no wrap), so a
    // dropped, repeated or misplaced label byte changes the result.
    for (std::size_t i = 0; i < length; ++i) label[i] = static_cast<std::uint8_t>(0xa0 + i);
    // The expected value is built from HMAC alone, independently of both HKDF functions: 64 bytes
    // of input for the 63-byte label, 65 for the other.
    std::vector<std::uint8_t> block_input = label;
    block_input.push_back(0x01);
    const std::string t1 = hex(hmac_sha256(prk, block_input));
    std::vector<std::uint8_t> full(32);
    hkdf_sha256(salt, ikm, label, full);
    EXPECT_EQ(hex(full), t1) << length;
    std::vector<std::uint8_t> out32(32);
    hkdf_expand(prk, label, out32);
    EXPECT_EQ(hex(out32), t1) << length;
    std::vector<std::uint8_t> out16(16);
    hkdf_expand(prk, label, out16);
    EXPECT_EQ(hex(out16), t1.substr(0, 32)) << length;
  }
}

TEST(Pbkdf2Test, Rfc7914Vector) {
  // 64 bytes are two SHA-256 outputs, so the second block, derived with its own block index, is
  // checked as well as the first.
  std::vector<std::uint8_t> out(64);
  pbkdf2_hmac_sha256(as_bytes("passwd"), as_bytes("salt"), 1, out);
  EXPECT_EQ(hex(out),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
}

TEST(Argon2idTest, SameInputsSameOutputAndEachInputMatters) {
  const Argon2idParams small{.time_cost = 1, .memory_kib = 64, .parallelism = 1};
  // Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a lambda
  // that returns one. After a failed derivation the comparisons below still run.
  auto derive = [](std::string_view password, std::string_view salt, const Argon2idParams& params) {
    std::vector<std::uint8_t> out(32);
    EXPECT_TRUE(argon2id(as_bytes(password), as_bytes(salt), params, out).has_value());
    return out;
  };
  const auto base = derive("correct horse", "saltsalt16bytes!", small);
  EXPECT_EQ(derive("correct horse", "saltsalt16bytes!", small), base);
  // Here and in the next two checks one input changes while the others stay as in base, so a
  // failure points to the input that was ignored.
  EXPECT_NE(derive("correct horsf", "saltsalt16bytes!", small), base);
  EXPECT_NE(derive("correct horse", "saltsalt16bytes?", small), base);
  EXPECT_NE(derive("correct horse", "saltsalt16bytes!", {.time_cost = 2, .memory_kib = 64, .parallelism = 1}),
            base);
}

// What the stored keys were derived with: libargon2's argon2id_hash_raw
// gave these, the vaults' parameters (64 MiB, 3 passes, 4 lanes) among
// them, whatever memory the derivation runs in.
TEST(Argon2idTest, DerivesWhatLibargon2sRawHashGives) {
  struct Case {
    Argon2idParams params;
    std::string_view expected;
  };
  const Case cases[] = {
      {{.time_cost = 1, .memory_kib = 64, .parallelism = 1},
       "430285e3281a625c4037ba8a4a9cf15222eeb23ca78f1a8b85f9c5ac65710ce7"},
      {{.time_cost = 1, .memory_kib = 2048, .parallelism = 2},
       "68fdaa9f06498d07ba6b0a0c4fbb762b669c952bcd45ab1408ccf8a47e5ae82b"},
      {{.time_cost = 2, .memory_kib = 4096, .parallelism = 4},
       "c7933f72e24f221b2f2da62968c86a74cbb6303ce0e381524cf19022a5689598"},
      {{.time_cost = 3, .memory_kib = 65536, .parallelism = 4},
       "81a46839de27bad100fb90555350ecfa588f0a980d1217fb29b3187affb8515a"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(32);
    // A refused derivation ends the whole test, while a wrong key below is reported with its
    // memory size and the remaining cases still run.
    ASSERT_TRUE(argon2id(as_bytes("correct horse"), as_bytes("saltsalt16bytes!"), c.params, out).has_value());
    EXPECT_EQ(hex(out), c.expected) << c.params.memory_kib << " KiB";
  }
}

TEST(Argon2idTest, RefusedParametersAreReported) {
  std::vector<std::uint8_t> out(32);
  // Five bytes of salt, under Argon2's minimum of eight. The refusal has to come back as an error
  // value with a message, and error() is read only after the assertion shows there is one.
  const auto short_salt = argon2id(as_bytes("pw"), as_bytes("short"), {.time_cost = 1, .memory_kib = 64}, out);
  ASSERT_FALSE(short_salt.has_value());
  EXPECT_EQ(short_salt.error().kind, CryptoErrorKind::InvalidInput);
  EXPECT_FALSE(short_salt.error().message.empty());
}

}  // namespace
}  // namespace tavik::crypto
