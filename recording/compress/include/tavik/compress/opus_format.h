#pragma once
// The fixed numbers of meeting.opus and the decoded form of a stream.

#include <cstdint>
#include <vector>

namespace tavik::compress {

inline constexpr std::uint32_t OPUS_SAMPLE_RATE_HZ = 16000;
// Samples per channel in one Opus packet (20 ms).
inline constexpr std::size_t OPUS_FRAME_SAMPLES = 320;

struct DecodedOpus {
  std::vector<std::int16_t> samples;  // interleaved
  std::uint8_t channels = 1;
  bool operator==(const DecodedOpus&) const = default;
};

// The supported bitrate nearest to the request, in kbps: one of 16, 20,
// 24, 32, 48 (on a tie the lower one).
std::uint32_t nearest_opus_bitrate_kbps(std::uint32_t requested_kbps);

}  // namespace tavik::compress
