// Denoising a chunk file: lengths and formats in and out, plain and sealed
// files, the inputs it refuses, and that the output replaces the target
// only when it is complete.

#include "tavik/denoise/denoise_wav.h"

#include <gtest/gtest.h>

#include <random>

#include "tavik/audio_engine/wav_reader.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"
#include "wav_files.h"

namespace tavik::denoise {
namespace {

using testing::WavHeader;

// The fixed seed gives the same samples on every run. The clamp keeps rare outliers within the
// 16-bit range, where the conversion from float is defined.
std::vector<std::int16_t> noisy(std::size_t n) {
  std::mt19937 gen(5);
  std::normal_distribution<float> dist(0.0f, 2000.0f);
  std::vector<std::int16_t> out(n);
  for (auto& s : out) s = static_cast<std::int16_t>(std::clamp(dist(gen), -32000.0f, 32000.0f));
  return out;
}

struct ReadBack {
  audio_engine::WavFormat format;
  std::vector<std::int16_t> samples;
};

// If the file does not open, the result is a default format and no samples, besides the failed
// expectation.
ReadBack read_back(const std::filesystem::path& path) {
  ReadBack out;
  auto reader = audio_engine::open_wav_file(path);
  EXPECT_TRUE(reader) << reader.error().to_string();
  if (!reader) return out;
  out.format = reader->format();
  // Two layers: an empty outer value ends the data, an inner one without a value is a sample that
  // could not be read. Either stops the loop, so a damaged file shows up as too few samples.
  while (auto sample = reader->next_i16()) {
    if (!*sample) break;
    out.samples.push_back(**sample);
  }
  return out;
}

struct FormatCase {
  const char* name;
  // The header carries its own data size, separate from data_bytes, so a case can make a header
  // that does not match the file.
  WavHeader header;
  std::size_t data_bytes;        // bytes actually after the header
  std::size_t expected_samples;  // in the output
};

class DenoiseWavFile : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DenoiseWavFile, WritesAMono16BitFileOfTheSamplesRead) {
  const FormatCase& c = GetParam();
  tavik::testing::TempDir dir;
  const auto samples = noisy(c.data_bytes / 2);
  testing::write_plain_wav(dir / "mic.wav", c.header, testing::le16_bytes(samples));
  auto done = denoise_wav_file(dir / "mic.wav", dir / "mic_dn.wav");
  ASSERT_TRUE(done) << done.error().to_string();
  const ReadBack out = read_back(dir / "mic_dn.wav");
  // One channel whatever went in. The stereo case has 8000 bytes, or 4000 samples, and expects all
  // 4000 back: the channels are neither mixed nor split, which would leave 2000.
  EXPECT_EQ(out.format.channels, 1);
  EXPECT_EQ(out.format.bits_per_sample, 16);
  EXPECT_EQ(out.format.sample_rate, c.header.rate);
  EXPECT_EQ(out.samples.size(), c.expected_samples);
}

// Two bytes make a sample, so 32002 bytes give 16001 and 9600 give 4800. In the last case the
// header promises 40000 bytes, or 20000 samples, but the 1500 that are there count and the file is
// not refused.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DenoiseWavFile,
    ::testing::Values(FormatCase{"mono_16k", {1, 1, 16000, 16, 32002}, 32002, 16001},
                      FormatCase{"mono_48k", {1, 1, 48000, 16, 9600}, 9600, 4800},
                      FormatCase{"stereo_is_one_interleaved_signal", {1, 2, 16000, 16, 8000}, 8000, 4000},
                      FormatCase{"header_claims_more_than_the_file_holds", {1, 1, 16000, 16, 40000}, 3001, 1500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DenoiseWav, RefusesWhatItCannotReadAndWritesNothing) {
  tavik::testing::TempDir dir;
  struct Case {
    const char* name;
    WavHeader header;
    std::size_t data_bytes;
    std::string error_start;
  };
  // A data size of 0 in the header wins over the 4000 bytes behind it, so that file is as empty as
  // the first. The other two hold audio, but in sample formats other than 16-bit PCM.
  const std::vector<Case> cases{
      {"no samples", {1, 1, 16000, 16, 0}, 0, "denoise: empty input"},
      {"size 0 with bytes after", {1, 1, 16000, 16, 0}, 4000, "denoise: empty input"},
      {"24-bit", {1, 1, 16000, 24, 3000}, 3000, "WAV: "},
      {"float", {3, 1, 16000, 32, 4000}, 4000, "WAV: "},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data(c.data_bytes, 1);
    testing::write_plain_wav(dir / "in.wav", c.header, data);
    auto done = denoise_wav_file(dir / "in.wav", dir / "out.wav");
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().to_string().rfind(c.error_start, 0), 0u) << c.name << ": " << done.error().to_string();
    // All cases share this output path, so a file left by any of them would show here.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << c.name;
  }
  // An input that does not exist is reported under the same Wav kind rather than one of its own.
  auto missing = denoise_wav_file(dir / "none.wav", dir / "out.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DenoiseError::Kind::Wav);
}

TEST(DenoiseWav, ReadsAndWritesSealedChunksOfASealedSession) {
  sealfile::testing::SealedProfile profile;
  const auto chunk = profile.sessions() / "s1" / "chunks" / "0001";
  // 16007 samples are 100 blocks of 10 ms and 7 samples more, so the length check below also
  // covers an incomplete last block.
  const auto samples = noisy(16000 + 7);
  std::filesystem::create_directories(chunk);
  ASSERT_TRUE(transcript::write_wav_file(chunk / "mic.wav", samples, 16000));
  // Makes sure the input really is sealed; with a plain file the rest would pass without testing
  // what it is meant to.
  ASSERT_EQ(testing::first_bytes(chunk / "mic.wav", 4), "TSS1");
  auto done = denoise_wav_file(chunk / "mic.wav", chunk / "mic_dn.wav");
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(testing::first_bytes(chunk / "mic_dn.wav", 4), "TSS1");
  EXPECT_EQ(read_back(chunk / "mic_dn.wav").samples.size(), samples.size());
  // A sealed line file is not audio.
  std::ofstream(chunk / "lines.wav") << "TSR1 1\n";
  // The mark TSR1 differs from the TSS1 of sealed audio, and the error must say so instead of
  // treating the content as a broken WAV file.
  auto lines = denoise_wav_file(chunk / "lines.wav", chunk / "out.wav");
  ASSERT_FALSE(lines);
  EXPECT_NE(lines.error().to_string().find("not a stream: "), std::string::npos) << lines.error().to_string();
}

TEST(DenoiseWav, ReplacesAnExistingOutputAndLeavesNoTemporaryFile) {
  tavik::testing::TempDir dir;
  const auto samples = noisy(8000);
  testing::write_plain_wav(dir / "mic.wav", {1, 1, 16000, 16, 16000}, testing::le16_bytes(samples));
  // Not a WAV file, so reading 8000 samples back below proves that the old content was replaced,
  // not kept or added to.
  std::ofstream(dir / "mic_dn.wav") << "an old file";
  ASSERT_TRUE(denoise_wav_file(dir / "mic.wav", dir / "mic_dn.wav"));
  EXPECT_EQ(read_back(dir / "mic_dn.wav").samples.size(), 8000u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  // Just mic.wav and mic_dn.wav; a temporary file left behind would make it three.
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace tavik::denoise
