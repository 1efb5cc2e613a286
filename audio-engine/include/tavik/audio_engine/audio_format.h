#pragma once
// The one audio format every track of the system is written in: 16 kHz mono
// signed 16-bit samples, handed around in frames of 20 ms.

#include <array>
#include <cstdint>

namespace tavik::audio_engine {

inline constexpr std::uint32_t SAMPLE_RATE_HZ = 16000;
inline constexpr std::size_t FRAME_SAMPLES = 320;
// The capture-time step from one frame to the next.
inline constexpr std::uint64_t FRAME_STEP_NS = 20'000'000;

// Exactly one frame of samples. Fixed size so that the frame path never
// allocates.
using Frame = std::array<std::int16_t, FRAME_SAMPLES>;

}  // namespace tavik::audio_engine
