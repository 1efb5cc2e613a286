/*
 * Builds the sound files of an echo test with an external script, loads them as samples and
 * measures their energy. The fixture for a delay is made on the first request: a fresh folder, one
 * script run, four raw tracks read back, and the result stored under that delay. Later requests
 * return the stored entry, so the process-wide map is the only shared state and the script has to
 * finish before the tracks are read.
 */
#include "echo_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "tavik/testing/shell_quoted.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::denoise::testing {

bool run_command(const std::string& command) {
  // The test is marked failed through a non-fatal check, so the function can still return a value
  // and the caller goes on.
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(rc, 0) << command;
  return rc == 0;
}

std::vector<std::int16_t> read_raw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The halved size drops an odd last byte. Bytes are joined low first whatever the host's order:
  // 0x34 0x12 becomes 0x1234.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                           (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

double energy_db(std::span<const std::int16_t> samples, double from_s, double to_s) {
  const auto from = static_cast<std::size_t>(from_s * RATE);
  const auto to = std::min(samples.size(), static_cast<std::size_t>(to_s * RATE));
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  // The max avoids dividing by zero for an empty range, and the small addend keeps the logarithm
  // finite: silence gives -90 dB, a steady level of 1000 gives 60 dB.
  return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(1, to - from)) + 1e-9);
}

const EchoFixture& echo_fixture(int delay_ms) {
  // Tests of one binary run on one thread; the fixtures live until exit.
  static std::map<int, std::pair<std::unique_ptr<tavik::testing::TempDir>, EchoFixture>> made;
  auto found = made.find(delay_ms);
  if (found == made.end()) {
    auto dir = std::make_unique<tavik::testing::TempDir>();
    EchoFixture fixture;
    fixture.folder = dir->path();
    run_command(tavik::testing::shell_quoted(TAVIK_ECHO_FIXTURE_SCRIPT) + " " +
                tavik::testing::shell_quoted(dir->path()) + " " + std::to_string(delay_ms));
    fixture.near = read_raw(fixture.folder / "near.raw");
    fixture.system = read_raw(fixture.folder / "system.raw");
    fixture.mic = read_raw(fixture.folder / "mic.raw");
    fixture.echo = read_raw(fixture.folder / "echo.raw");
    // The folder object is stored beside the fixture so that both live equally long. Map entries
    // do not move on later insertions, so references handed out earlier stay valid.
    found = made.emplace(delay_ms, std::pair{std::move(dir), std::move(fixture)}).first;
  }
  return found->second.second;
}

}  // namespace tavik::denoise::testing
