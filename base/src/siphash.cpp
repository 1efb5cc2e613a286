/*
 * Computes the keyed 64-bit SipHash-1-3, one round per input word and three at the end. Input is
 * gathered into little-endian 8-byte words, with leftover bytes waiting in m_tail between writes,
 * so the result depends on the bytes and not on how they were split across calls.
 */
#include "tavik/base/siphash.h"

#include <bit>

namespace tavik::base {
namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t key0, std::uint64_t key1)
    : m_v0(key0 ^ 0x736f6d6570736575ULL),
      m_v1(key1 ^ 0x646f72616e646f6dULL),
      m_v2(key0 ^ 0x6c7967656e657261ULL),
      m_v3(key1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t word) {
  m_v3 ^= word;
  sip_round(m_v0, m_v1, m_v2, m_v3);
  m_v0 ^= word;
}

void SipHasher13::write_u8(std::uint8_t byte) {
  // The first byte lands in the lowest bits; the third, with m_tail_len 2, is shifted by 16.
  m_tail |= static_cast<std::uint64_t>(byte) << (8 * m_tail_len);
  ++m_tail_len;
  ++m_total_len;
  if (m_tail_len == 8) {
    compress(m_tail);
    m_tail = 0;
    m_tail_len = 0;
  }
}

void SipHasher13::write(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  // Complete a pending word byte by byte, then take whole words directly.
  while (i < bytes.size() && m_tail_len != 0) write_u8(bytes[i++]);
  // Here either m_tail is empty or the input is used up, so whole words can skip the tail without
  // changing byte order.
  while (bytes.size() - i >= 8) {
    std::uint64_t word = 0;
    for (std::size_t b = 0; b < 8; ++b) word |= static_cast<std::uint64_t>(bytes[i + b]) << (8 * b);
    compress(word);
    // compress() does not count bytes, so the length is advanced here; write_u8() counts its own.
    m_total_len += 8;
    i += 8;
  }
  while (i < bytes.size()) write_u8(bytes[i++]);
}

void SipHasher13::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Works on copies of the state, so more bytes can be written afterwards and finish() called again.
std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = m_v0;
  std::uint64_t v1 = m_v1;
  std::uint64_t v2 = m_v2;
  std::uint64_t v3 = m_v3;
  // The tail holds at most 7 bytes, which leaves the top byte free for the length modulo 256.
  // After 10 bytes, the two left over sit at the bottom and the top byte is 0x0a.
  const std::uint64_t last = ((m_total_len & 0xff) << 56) | m_tail;
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::uint64_t key0, std::uint64_t key1, std::span<const std::uint8_t> bytes) {
  SipHasher13 hasher(key0, key1);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace tavik::base
