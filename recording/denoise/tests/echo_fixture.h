#pragma once
// The echo fixture of make_echo_fixture.sh, built once per test binary in a
// temporary folder: a far voice on the system track, a near voice, and a
// microphone hearing both (the far one as a delayed, damped echo).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavik::denoise::testing {

inline constexpr std::uint32_t RATE = 16000;

struct EchoFixture {
  std::filesystem::path folder;
  std::vector<std::int16_t> near;    // the near voice alone
  std::vector<std::int16_t> system;  // the far voice as played
  std::vector<std::int16_t> mic;     // near + echo + room noise
  std::vector<std::int16_t> echo;    // the echo alone
};

// The fixture with the given echo delay; made on first use of each delay.
const EchoFixture& echo_fixture(int delay_ms = 120);

// Headerless 16-bit samples from a file.
std::vector<std::int16_t> read_raw(const std::filesystem::path& path);

// Energy of samples [from_s, to_s) in dB (10·log10 of the mean square).
double energy_db(std::span<const std::int16_t> samples, double from_s, double to_s);

// Runs a shell command; fails the current test when it does not succeed.
bool run_command(const std::string& command);

}  // namespace tavik::denoise::testing
