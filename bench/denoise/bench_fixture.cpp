/*
 * Runs the fixture script once per process, reads the two raw tracks it leaves in a temporary
 * directory and repeats them to chunk length. A failed script or an empty track leaves ok false,
 * so ok has to be tested before any samples are used. The level function turns a span of such
 * samples into decibels, so that two levels can be subtracted.
 */
#include "bench_fixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tavik/testing/shell_quoted.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::denoise::bench {
namespace {

std::vector<std::int16_t> read_raw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Low byte first: 0x34 0x12 gives 0x1234. The unsigned casts keep a negative char's sign out
    // of the other byte.
    out[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                       (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

}  // namespace

double energy_db(const std::vector<std::int16_t>& x, double from_s, double to_s) {
  double sum = 0;
  const auto from = static_cast<std::size_t>(from_s * RATE);
  const auto to = static_cast<std::size_t>(to_s * RATE);
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  // The small term keeps silence finite, at -90 dB; an empty span would divide by zero.
  return 10 * std::log10(sum / static_cast<double>(to - from) + 1e-9);
}

const Fixture& fixture() {
  static const Fixture made = [] {
    Fixture f;
    tavik::testing::TempDir dir;
    const std::string command =
        tavik::testing::shell_quoted(TAVIK_ECHO_FIXTURE_SCRIPT) + " " +
        tavik::testing::shell_quoted(dir.path()) + " 120 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return f;
    f.mic = read_raw(dir / "mic.raw");
    f.system = read_raw(dir / "system.raw");
    if (f.mic.empty() || f.system.empty()) return f;
    // A five-minute chunk: the 24 s scene over and over.
    for (std::size_t i = 0; i < CHUNK_SAMPLES; ++i) {
      f.chunk_mic.push_back(f.mic[i % f.mic.size()]);
      f.chunk_system.push_back(f.system[i % f.system.size()]);
    }
    f.ok = true;
    return f;
  }();
  return made;
}

}  // namespace tavik::denoise::bench
