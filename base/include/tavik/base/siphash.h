#pragma once
// SipHash-1-3: a keyed 64-bit hash (one compression round per 8-byte word,
// three finalisation rounds). It gives identifiers that must stay the same
// across runs and machines, such as the id of an audio endpoint, so its
// output is part of stored data and must never change.
//
// Thread contract: a SipHasher13 belongs to one thread at a time; the free
// function may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavik::base {

// An incremental SipHash-1-3. Writing bytes in several pieces gives the same
// hash as writing them at once.
class SipHasher13 {
 public:
  SipHasher13(std::uint64_t key0, std::uint64_t key1);

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u8(std::uint8_t byte);

  // The hash of every byte written so far; the hasher may go on.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t word);

  std::uint64_t m_v0;
  std::uint64_t m_v1;
  std::uint64_t m_v2;
  std::uint64_t m_v3;
  // Bytes of an incomplete word, little-endian in the low bits.
  std::uint64_t m_tail = 0;
  std::size_t m_tail_len = 0;
  std::uint64_t m_total_len = 0;
};

// The SipHash-1-3 of the bytes under the two key words.
std::uint64_t siphash13(std::uint64_t key0, std::uint64_t key1, std::span<const std::uint8_t> bytes);

}  // namespace tavik::base
