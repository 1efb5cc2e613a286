#pragma once
// Test audio: tones at a given RMS level, hand-built WAV files of any
// format (also cut short), espeak-ng speech, and running a program.

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tavik::transcript::test {

// A sine whose RMS level is `rms_dbfs` (relative to 32767).
inline std::vector<std::int16_t> tone(std::uint32_t rate, std::uint32_t ms, double rms_dbfs, double hz = 440.0) {
  const double amplitude = 32767.0 * std::pow(10.0, rms_dbfs / 20.0) * std::numbers::sqrt2;
  std::vector<std::int16_t> out(static_cast<std::size_t>(rate) * ms / 1000);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate)));
  }
  return out;
}

// Copies `part` into `into` from `at_ms` on.
inline void place(std::vector<std::int16_t>& into, std::uint32_t rate, std::uint32_t at_ms,
                  const std::vector<std::int16_t>& part) {
  const std::size_t at = static_cast<std::size_t>(rate) * at_ms / 1000;
  for (std::size_t i = 0; i < part.size() && at + i < into.size(); ++i) into[at + i] = part[i];
}

inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A canonical WAV: format tag 1 (PCM) or 3 (float), the data bytes as
// given, and the data size the header declares (by default their length).
inline std::vector<std::uint8_t> wav_file_bytes(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate,
                                                std::uint16_t bits, const std::vector<std::uint8_t>& data,
                                                std::optional<std::uint32_t> declared = std::nullopt) {
  const std::uint32_t data_size = declared.value_or(static_cast<std::uint32_t>(data.size()));
  const std::uint16_t block = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
  put_u32(out, 36 + data_size);
  for (const char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  put_u32(out, 16);
  put_u16(out, format_tag);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * block);
  put_u16(out, block);
  put_u16(out, bits);
  for (const char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  put_u32(out, data_size);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline std::vector<std::uint8_t> i16_bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> out;
  for (const std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

inline std::vector<std::uint8_t> f32_bytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> out;
  for (const float s : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &s, sizeof bits);
    put_u32(out, bits);
  }
  return out;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program with its arguments (no shell) and waits for it.
inline void run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

}  // namespace tavik::transcript::test
