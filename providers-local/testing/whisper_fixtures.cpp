/*
 * Makes a model file and speech samples by running outside programs, any non-zero status becoming
 * an exception. Speech goes from a text file through espeak-ng's WAV and sox's raw 16-bit output
 * to floats, all inside a temporary directory.
 */
#include "tavik/providers_local_testing/whisper_fixtures.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tavik/testing/shell_quoted.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::providers_local_testing {

namespace {

using tavik::testing::shell_quoted;

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

}  // namespace

void generate_whisper_model(const std::filesystem::path& path, const std::string& size) {
  // The process id keeps processes that generate the same path from writing into one partial file.
  const auto partial = path.string() + ".part." + std::to_string(::getpid());
  run("python3 " + shell_quoted(TAVIK_WHISPER_MODEL_GENERATOR) + " --size " + size + " " + shell_quoted(partial));
  // Reached only when the generator succeeded, so a failed run leaves an earlier model at `path`
  // untouched.
  std::filesystem::rename(partial, path);
}

std::vector<float> spoken(const std::string& text, int ms, const std::string& voice) {
  const tavik::testing::TempDir dir;
  const auto text_file = dir / "speech.txt";
  const auto wav = dir / "speech.wav";
  const auto raw = dir / "speech.raw";
  // The unnamed stream closes at the end of this statement, so the text is on disk before
  // espeak-ng reads it.
  std::ofstream(text_file) << text;
  const std::string voice_option = voice.empty() ? "" : " -v " + shell_quoted(voice);
  run("espeak-ng" + voice_option + " -f " + shell_quoted(text_file) + " -w " + shell_quoted(wav));
  // Padding by the full length before trimming fits any input: with `ms` 1500, 700 ms of speech
  // grows to 2200 and is cut to 1500.
  const std::string seconds = std::to_string(ms / 1000.0);
  // Repeatable: sox dithers with a random seed otherwise, and the same
  // text would give other samples on every call.
  run("sox -R -V1 " + shell_quoted(wav) + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + shell_quoted(raw) +
      " pad 0 " + seconds + " trim 0 " + seconds);
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples;
  samples.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Going through unsigned bytes avoids sign extension in the low half: 0x00, 0xC0 gives -16384,
    // hence -0.5.
    const auto value =
        static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    samples.push_back(static_cast<float>(value) / 32768.0f);
  }
  return samples;
}

}  // namespace tavik::providers_local_testing
