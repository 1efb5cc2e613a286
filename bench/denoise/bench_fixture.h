#pragma once
// The echo fixture for the benchmarks: the 24 s scene of
// make_echo_fixture.sh (120 ms echo) and a five-minute chunk made of it.

#include <cstdint>
#include <vector>

namespace tavik::denoise::bench {

inline constexpr std::size_t RATE = 16000;
inline constexpr std::size_t CHUNK_SAMPLES = 300 * RATE;

struct Fixture {
  std::vector<std::int16_t> mic;     // 24 s
  std::vector<std::int16_t> system;  // 24 s
  std::vector<std::int16_t> chunk_mic;
  std::vector<std::int16_t> chunk_system;
  bool ok = false;
};

// Made on first use (espeak-ng and sox).
const Fixture& fixture();

// Energy of samples [from_s, to_s) in dB.
double energy_db(const std::vector<std::int16_t>& x, double from_s, double to_s);

}  // namespace tavik::denoise::bench
