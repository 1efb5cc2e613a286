/*
 * Turns 16-bit PCM into a complete mono 8 kHz μ-law WAV in memory. Channels are averaged first,
 * then every second sample is kept and encoded, and the header is written once the byte count is
 * known. The rate is halved without being checked, so the input must be at 16 kHz to play at its
 * own speed.
 */
#include "tavik/compress/mulaw_wav.h"

#include <algorithm>
#include <string_view>

#include "little_endian.h"

namespace tavik::compress {
namespace {

constexpr int MULAW_BIAS = 132;
constexpr int MULAW_CLIP = 32635;

void put(std::vector<std::uint8_t>& out, std::string_view tag) {
  for (const char c : tag) out.push_back(static_cast<std::uint8_t>(c));
}

}  // namespace

std::uint8_t linear_to_mulaw(std::int16_t sample) {
  int value = sample;
  const int sign = value < 0 ? 0x80 : 0;
  if (sign != 0) value = -value;
  // Clip plus bias is 32,767, so the sum fits 15 bits, and the bias alone reaches bit 7, the
  // lowest the exponent stands for.
  value = std::min(value, MULAW_CLIP) + MULAW_BIAS;
  int exponent = 7;
  for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  // Sample 1000 becomes 1132, whose top bit is bit 10: exponent 3, mantissa 1, stored inverted as
  // 0xCE.
  const int mantissa = (value >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::vector<std::uint8_t> mulaw_wav_from_pcm(std::span<const std::int16_t> samples, std::uint8_t channels) {
  const std::size_t group = channels == 0 ? 1 : channels;
  // Mono: the integer mean of each group (a short last group over its own size).
  std::vector<int> mono;
  mono.reserve(samples.size() / group + 1);
  for (std::size_t i = 0; i < samples.size(); i += group) {
    const std::size_t n = std::min(group, samples.size() - i);
    int sum = 0;
    for (std::size_t c = 0; c < n; ++c) sum += samples[i + c];
    mono.push_back(sum / static_cast<int>(n));
  }
  // 8 kHz: every even sample smoothed with its neighbours.
  std::vector<std::uint8_t> data;
  data.reserve((mono.size() + 1) / 2);
  for (std::size_t j = 0; j < mono.size(); j += 2) {
    // 10, 20, 30 yields 12 and 27, the end samples standing in for their missing neighbours.
    const int before = j == 0 ? mono[0] : mono[j - 1];
    const int after = j + 1 < mono.size() ? mono[j + 1] : mono[j];
    data.push_back(linear_to_mulaw(static_cast<std::int16_t>((before + 2 * mono[j] + after) / 4)));
  }

  const auto count = static_cast<std::uint32_t>(data.size());
  const std::uint32_t pad = count % 2;
  std::vector<std::uint8_t> out;
  out.reserve(58 + data.size() + pad);
  put(out, "RIFF");
  // The 58 header bytes less the first 8; the pad counts here but not in the data chunk's own
  // size.
  put_le32(out, 50 + count + pad);
  put(out, "WAVE");
  put(out, "fmt ");
  put_le32(out, 18);
  put_le16(out, 7);  // μ-law
  put_le16(out, 1);
  put_le32(out, 8000);
  put_le32(out, 8000);
  put_le16(out, 1);
  put_le16(out, 8);
  put_le16(out, 0);
  put(out, "fact");
  put_le32(out, 4);
  put_le32(out, count);
  put(out, "data");
  put_le32(out, count);
  out.insert(out.end(), data.begin(), data.end());
  if (pad != 0) out.push_back(0xFF);
  return out;
}

}  // namespace tavik::compress
