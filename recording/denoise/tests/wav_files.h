/*
 * Builds WAV files byte by byte and reads back the start of a file. The header values and the data
 * bytes are independent inputs, so a test can declare a length or format that the data does not
 * match. Samples become data bytes through the little-endian helper, and the writer puts them
 * after a 44-byte header.
 */
#pragma once
// Plain WAV files with any header, for the denoise tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace tavik::denoise::testing {

struct WavHeader {
  std::uint16_t format_tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
  std::uint32_t declared_data_bytes = 0;
};

inline void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A plain WAV: the header as given, then the data bytes as given.
inline void write_plain_wav(const std::filesystem::path& path, const WavHeader& h, std::span<const std::uint8_t> data) {
  std::string out = "RIFF";
  // The RIFF size counts what follows it: 36 header bytes plus the declared data, so 32000
  // declared bytes give 32036.
  put_le(out, 36 + h.declared_data_bytes, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, h.format_tag, 2);
  put_le(out, h.channels, 2);
  put_le(out, h.rate, 4);
  // Bits are rounded up to whole bytes: 12-bit stereo takes 2 * 2 = 4 bytes per block.
  const std::uint32_t block = h.channels * ((h.bits + 7u) / 8u);
  put_le(out, h.rate * block, 4);
  put_le(out, block, 2);
  put_le(out, h.bits, 2);
  out += "data";
  put_le(out, h.declared_data_bytes, 4);
  out.append(reinterpret_cast<const char*>(data.data()), data.size());
  std::ofstream(path, std::ios::binary) << out;
}

inline std::vector<std::uint8_t> le16_bytes(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> out;
  for (const std::int16_t s : samples) {
    out.push_back(static_cast<std::uint8_t>(s & 0xFF));
    out.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(s) >> 8) & 0xFF));
  }
  return out;
}

inline std::string first_bytes(const std::filesystem::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  // A file shorter than n gives just the bytes it holds.
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

}  // namespace tavik::denoise::testing
