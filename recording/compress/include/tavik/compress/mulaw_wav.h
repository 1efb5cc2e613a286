#pragma once
// The telephone-band WAV made from decoded meeting audio: mixed to mono,
// halved to 8 kHz with a (1, 2, 1) / 4 filter, and stored as G.711 μ-law
// (bias 132, clip 32635) in a WAV with format tag 7 and a "fact" chunk.
//
// Thread contract: pure functions; any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace tavik::compress {

// One G.711 μ-law byte.
std::uint8_t linear_to_mulaw(std::int16_t sample);

// The complete WAV file for interleaved 16 kHz samples of `channels`
// channels (0 counts as 1).
std::vector<std::uint8_t> mulaw_wav_from_pcm(std::span<const std::int16_t> samples, std::uint8_t channels);

}  // namespace tavik::compress
