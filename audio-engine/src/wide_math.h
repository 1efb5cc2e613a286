#pragma once
// 128-bit unsigned arithmetic for time and sample-count products that can
// exceed 64 bits on the way (nanoseconds × sample rate).

#include <cstdint>

namespace tavik::audio_engine {

__extension__ typedef unsigned __int128 U128;

// ⌊a × b ÷ c⌋ without overflow in the product; c must not be 0.
inline std::uint64_t mul_div_u64(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return static_cast<std::uint64_t>(static_cast<U128>(a) * b / c);
}

}  // namespace tavik::audio_engine
