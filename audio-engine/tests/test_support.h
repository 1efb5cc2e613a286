#pragma once
// Helpers shared by the audio-engine tests: a settable clock, frames of a
// known value and a reader of plain WAV track files.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_engine/audio_format.h"
#include "tavik/audio_engine/capture_clock.h"

namespace tavik::audio_engine::testing {

class FakeClock final : public CaptureClock {
 public:
  std::uint64_t counter = 5'000'000'000ULL;
  std::uint64_t monotonic = 7'000'000'000ULL;
  std::uint64_t counter_ns() const override { return counter; }
  std::uint64_t monotonic_ns() const override { return monotonic; }
};

inline Frame frame_of(std::int16_t value) {
  Frame f;
  f.fill(value);
  return f;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[offset + static_cast<std::size_t>(i)]);
  return v;
}

inline std::uint16_t u16_at(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[offset]) |
                                    (static_cast<std::uint8_t>(bytes[offset + 1]) << 8));
}

// A plain track file as a WAV reader sees it.
struct WavContents {
  std::uint32_t riff_size = 0;
  std::uint32_t data_size = 0;
  std::vector<std::int16_t> samples;  // the samples the data size covers
};

// Checks the fixed header fields of a 16 kHz mono 16-bit file; nothing when
// they are wrong or the data size claims more bytes than the file holds.
inline std::optional<WavContents> read_wav(const std::filesystem::path& path) {
  const std::string bytes = read_bytes(path);
  if (bytes.size() < 44) return std::nullopt;
  if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0 || bytes.compare(12, 4, "fmt ") != 0 ||
      bytes.compare(36, 4, "data") != 0)
    return std::nullopt;
  if (u32_at(bytes, 16) != 16 || u16_at(bytes, 20) != 1 || u16_at(bytes, 22) != 1 || u32_at(bytes, 24) != 16000 ||
      u32_at(bytes, 28) != 32000 || u16_at(bytes, 32) != 2 || u16_at(bytes, 34) != 16)
    return std::nullopt;
  WavContents wav;
  wav.riff_size = u32_at(bytes, 4);
  wav.data_size = u32_at(bytes, 40);
  if (wav.data_size > bytes.size() - 44 || wav.data_size % 2 != 0) return std::nullopt;
  wav.samples.resize(wav.data_size / 2);
  std::memcpy(wav.samples.data(), bytes.data() + 44, wav.data_size);
  return wav;
}

}  // namespace tavik::audio_engine::testing
