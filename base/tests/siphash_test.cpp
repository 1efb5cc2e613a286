/*
 * Checks a 64-bit keyed hash against a fixed table of expected values, once through the one-call
 * form and then through the incremental hasher fed in different piece sizes. All the tests build
 * on the same message pattern, in which byte i holds the value i, so a shorter message is a prefix
 * of a longer one. That lets one growing hasher be compared with the table entry for each length
 * in turn.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "tavik/base/siphash.h"

namespace tavik::base {
namespace {

// The published SipHash-1-3 test vectors: key bytes 00..0f, message of
// length i holding the bytes 00..i-1.
constexpr std::uint64_t KEY0 = 0x0706050403020100ULL;
// Each key half is its eight bytes read in little-endian order, so byte 08 is the lowest byte of
// this word and 0f the highest.
constexpr std::uint64_t KEY1 = 0x0f0e0d0c0b0a0908ULL;
// The index is the message length. Lengths 0 to 63 cover zero to seven whole 8-byte words, each
// followed by every possible tail of 0 to 7 bytes.
constexpr std::array<std::uint64_t, 64> VECTORS = {
    0xabac0158050fc4dcULL, 0xc9f49bf37d57ca93ULL, 0x82cb9b024dc7d44dULL, 0x8bf80ab8e7ddf7fbULL,
    0xcf75576088d38328ULL, 0xdef9d52f49533b67ULL, 0xc50d2b50c59f22a7ULL, 0xd3927d989bb11140ULL,
    0x369095118d299a8eULL, 0x25a48eb36c063de4ULL, 0x79de85ee92ff097fULL, 0x70c118c1f94dc352ULL,
    0x78a384b157b4d9a2ULL, 0x306f760c1229ffa7ULL, 0x605aa111c0f95d34ULL, 0xd320d86d2a519956ULL,
    0xcc4fdd1a7d908b66ULL, 0x9cf2689063dbd80cULL, 0x8ffc389cb473e63eULL, 0xf21f9de58d297d1cULL,
    0xc0dc2f46a6cce040ULL, 0xb992abfe2b45f844ULL, 0x7ffe7b9ba320872eULL, 0x525a0e7fdae6c123ULL,
    0xf464aeb267349c8cULL, 0x45cd5928705b0979ULL, 0x3a3e35e3ca9913a5ULL, 0xa91dc74e4ade3b35ULL,
    0xfb0bed02ef6cd00dULL, 0x88d93cb44ab1e1f4ULL, 0x540f11d643c5e663ULL, 0x2370dd1f8c21d1bcULL,
    0x81157b6c16a7b60dULL, 0x4d54b9e57a8ff9bfULL, 0x759f12781f2a753eULL, 0xcea1a3bebf186b91ULL,
    0x2cf508d3ada26206ULL, 0xb6101c2da3c33057ULL, 0xb3f47496ae3a36a1ULL, 0x626b57547b108392ULL,
    0xc1d2363299e41531ULL, 0x667cc1923f1ad944ULL, 0x65704ffec8138825ULL, 0x24f280d1c28949a6ULL,
    0xc2ca1cedfaf8876bULL, 0xc2164bfc9f042196ULL, 0xa16e9c9368b1d623ULL, 0x49fb169c8b5114fdULL,
    0x9f3143f8df074c46ULL, 0xc6fdaf2412cc86b3ULL, 0x7eaf49d10a52098fULL, 0x1cf313559d292f9aULL,
    0xc44a30dda2f41f12ULL, 0x36fae98943a71ed0ULL, 0x318fb34c73f0bce6ULL, 0xa27abf3670a7e980ULL,
    0xb4bcc0db243c6d75ULL, 0x23f8d852fdb71513ULL, 0x8f035f4da67d8a08ULL, 0xd89cd0e5b7e8f148ULL,
    0xf6f4e6bcf7a644eeULL, 0xaec59ad80f1837f2ULL, 0xc3b2f6154b6694e0ULL, 0x9d199062b7bbb3a8ULL,
};

std::vector<std::uint8_t> message_of_length(std::size_t length) {
  std::vector<std::uint8_t> message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i);
  return message;
}

TEST(SipHash13, MatchesTheReferenceVectorsForEveryLength) {
  for (std::size_t length = 0; length < VECTORS.size(); ++length) {
    EXPECT_EQ(siphash13(KEY0, KEY1, message_of_length(length)), VECTORS[length]) << "length " << length;
  }
}

TEST(SipHash13, ByteByByteWritesGiveTheSameHashAsOneWrite) {
  SipHasher13 incremental(KEY0, KEY1);
  // The hash is read before the byte is added: at length 3 the hasher has taken bytes 0, 1 and 2.
  // One hasher serves all rounds, so finish() must leave its state fit for further writes.
  for (std::size_t length = 0; length < VECTORS.size(); ++length) {
    EXPECT_EQ(incremental.finish(), VECTORS[length]) << "length " << length;
    incremental.write_u8(static_cast<std::uint8_t>(length));
  }
}

TEST(SipHash13, UnevenPiecesGiveTheSameHashAsOneWrite) {
  const auto message = message_of_length(63);
  SipHasher13 pieces(KEY0, KEY1);
  const std::span<const std::uint8_t> all(message);
  // The pieces are 3, 13, 40 and 7 bytes, 63 in all. The first stops inside an 8-byte word, the
  // second completes it and ends on a boundary at 16, the third is five whole words and the last
  // leaves a 7-byte tail.
  pieces.write(all.subspan(0, 3));
  pieces.write(all.subspan(3, 13));
  pieces.write(all.subspan(16, 40));
  pieces.write(all.subspan(56));
  EXPECT_EQ(pieces.finish(), VECTORS[63]);
}

TEST(SipHash13, KeyChangesTheHash) {
  const auto message = message_of_length(10);
  EXPECT_NE(siphash13(0, 0, message), siphash13(KEY0, KEY1, message));
}

}  // namespace
}  // namespace tavik::base
