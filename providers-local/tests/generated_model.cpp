#include "generated_model.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tavik/testing/temp_dir.h"

namespace tavik::providers_local::testing {

namespace {

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

std::string shell_quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

const std::filesystem::path& generated_model() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_TEST_WHISPER_MODEL;
    if (!std::filesystem::exists(target)) {
      // Written beside and renamed, so parallel test processes never see a
      // half-written model.
      const auto partial = target.string() + ".part." + std::to_string(::getpid());
      run("python3 " + shell_quoted(TAVIK_WHISPER_MODEL_GENERATOR) + " " + shell_quoted(partial));
      std::filesystem::rename(partial, target);
    }
    return target;
  }();
  return path;
}

std::vector<float> spoken(const std::string& text, int ms) {
  const tavik::testing::TempDir dir;
  const auto wav = dir / "speech.wav";
  const auto raw = dir / "speech.raw";
  run("espeak-ng -w " + shell_quoted(wav) + " " + shell_quoted(text));
  run("sox " + shell_quoted(wav) + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + shell_quoted(raw) + " pad 0 " +
      std::to_string(ms / 1000.0) + " trim 0 " + std::to_string(ms / 1000.0));
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto value =
        static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    samples.push_back(static_cast<float>(value) / 32768.0f);
  }
  return samples;
}

}  // namespace tavik::providers_local::testing
