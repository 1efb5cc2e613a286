// Imports of real files made by ffmpeg and sox: every container and codec,
// their lengths and verdicts, and the files that must be refused.

#include "tavik/audio_import/audio_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "import_fixtures.h"

namespace tavik::audio_import {
namespace {

using testing::fixture;

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double rms(const std::vector<std::int16_t>& samples) {
  double sum = 0;
  for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

struct FormatCase {
  const char* name;
  const char* file;
  std::uint32_t rate;           // the source's rate
  std::int64_t source_samples;  // expected decoded length at the source rate, after trimming
  std::int64_t tolerance;       // one codec frame where the codec pads its last frame
  const char* note;             // expected quality note
};

class ImportsEveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ImportsEveryFormat, ToTheExpectedLengthAndVerdict) {
  const FormatCase& c = GetParam();
  auto decoded = decode_file_to_mono(fixture(c.file));
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->sample_rate, c.rate);
  EXPECT_GE(static_cast<std::int64_t>(decoded->samples.size()), c.source_samples);
  EXPECT_LE(static_cast<std::int64_t>(decoded->samples.size()), c.source_samples + c.tolerance);

  auto imported = decode_audio_file(fixture(c.file));
  ASSERT_TRUE(imported) << imported.error().to_string();
  // At 16 kHz: the decoded length converted, plus at most the converter's
  // flush padding (one 1024-sample input block and one 320-sample frame).
  const double expected = static_cast<double>(decoded->samples.size()) * 16000.0 / c.rate;
  const auto got = static_cast<double>(imported->samples.size());
  if (c.rate == 16000) {
    EXPECT_EQ(imported->samples.size(), decoded->samples.size());
  } else {
    EXPECT_GE(got, expected);
    EXPECT_LE(got, expected + 1024.0 * 16000.0 / c.rate + 320.0);
  }
  EXPECT_EQ(imported->quality_note, c.note);
  EXPECT_EQ(imported->quality_ok, std::string(c.note).empty());
  EXPECT_FLOAT_EQ(imported->duration_secs, static_cast<float>(got / 16000.0));

  // The streaming import equals decoding first and resampling after.
  const ImportedAudio two_step = to_imported_audio(*decoded);
  EXPECT_EQ(two_step.samples, imported->samples);
  EXPECT_EQ(two_step.quality_note, imported->quality_note);
}

constexpr std::int64_t N44 = 132300;  // 3 s at 44.1 kHz

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ImportsEveryFormat,
    ::testing::Values(FormatCase{"wav_16k_keeps_its_exact_length", "sweep16.wav", 16000, 48000, 0, ""},
                      FormatCase{"wav_44k", "sweep44.wav", 44100, N44, 0, ""},
                      FormatCase{"wav_48k", "sweep48.wav", 48000, 144000, 0, ""},
                      FormatCase{"wav_8k_is_low_rate", "sweep8.wav", 8000, 24000, 0,
                                 "source audio looks rough (low source sample rate)"},
                      FormatCase{"flac", "sweep.flac", 44100, N44, 0, ""},
                      FormatCase{"flac_in_ogg", "sweep_flac.oga", 44100, N44, 0, ""},
                      FormatCase{"alac_m4a", "sweep_alac.m4a", 44100, N44, 0, ""},
                      // LAME's 1105 samples of delay stay; the last frame is padded.
                      FormatCase{"mp3", "sweep.mp3", 44100, N44 + 1105, 1152, ""},
                      // The encoder's 1024 samples of priming and 2112 dropped by default.
                      FormatCase{"aac_m4a_without_gapless_tag", "sweep.m4a", 44100, N44 + 1024 - 2112, 1024, ""},
                      FormatCase{"aac_adts", "sweep.aac", 44100, N44 + 1024 - 2112, 1024, ""},
                      // iTunSMPB: 0x400 samples of priming, 0x204CC (132300) samples long.
                      FormatCase{"aac_m4a_with_gapless_tag", "sweep_gapless.m4a", 44100, N44, 0, ""},
                      // Vorbis keeps the padding of its last block.
                      FormatCase{"ogg_vorbis", "sweep.ogg", 44100, N44, 1024, ""},
                      // Opus loses its pre-skip and the padding of its last page.
                      FormatCase{"ogg_opus", "sweep_opus.ogg", 48000, 144000, 0, ""},
                      FormatCase{"truncated_wav_keeps_what_is_there", "truncated.wav", 44100, N44 / 2 - 11, 0, ""},
                      FormatCase{"silence_is_very_quiet", "silence.wav", 16000, 48000, 0,
                                 "source audio looks rough (very quiet)"},
                      FormatCase{"overdriven_sine_clips", "clipping.wav", 16000, 48000, 0,
                                 "source audio looks rough (clipping/distortion)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioImport, AStereoFileWithASilentRightChannelImportsAtHalfTheLeftLevel) {
  auto stereo = decode_audio_file(fixture("left_only.wav"));
  auto mono = decode_audio_file(fixture("sweep16.wav"));
  ASSERT_TRUE(stereo) << stereo.error().to_string();
  ASSERT_TRUE(mono);
  ASSERT_EQ(stereo->samples.size(), mono->samples.size());
  EXPECT_NEAR(rms(stereo->samples) / rms(mono->samples), 0.5, 0.005);
}

TEST(AudioImport, ACutShortMp3GivesWhatCanBeDecoded) {
  auto whole = decode_file_to_mono(fixture("sweep.mp3"));
  auto half = decode_file_to_mono(fixture("truncated.mp3"));
  ASSERT_TRUE(whole);
  ASSERT_TRUE(half) << half.error().to_string();
  EXPECT_NEAR(static_cast<double>(half->samples.size()) / static_cast<double>(whole->samples.size()), 0.5, 0.05);
}

TEST(AudioImport, BytesInMemoryImportLikeTheFile) {
  for (const char* name : {"sweep.mp3", "sweep.m4a", "sweep.ogg"}) {
    auto from_file = decode_audio_file(fixture(name));
    const std::filesystem::path path = fixture(name);
    auto from_bytes = decode_audio_bytes(file_bytes(path), format_hint_of(path));
    ASSERT_TRUE(from_file) << name;
    ASSERT_TRUE(from_bytes) << name << ": " << from_bytes.error().to_string();
    EXPECT_EQ(from_bytes->samples, from_file->samples) << name;
  }
}

TEST(AudioImport, RefusesWhatItCannotDecodeWithAClearText) {
  constexpr std::string_view DECODE = "could not decode this audio (unsupported or corrupt file): ";
  struct Case {
    const char* file;
    ImportError::Kind kind;
    std::string text;  // the whole text, or its start when it ends in ": "
  };
  const std::vector<Case> cases{
      {"sweep_adpcm.wav", ImportError::Kind::Decode, std::string(DECODE) + "unsupported codec: adpcm_ima_wav"},
      {"notes.mp3", ImportError::Kind::Decode, std::string(DECODE)},
      {"no-such-file.wav", ImportError::Kind::Io, "io: "},
  };
  for (const Case& c : cases) {
    auto imported = decode_audio_file(fixture(c.file));
    ASSERT_FALSE(imported) << c.file;
    EXPECT_EQ(imported.error().kind(), c.kind) << c.file;
    const std::string text = imported.error().to_string();
    if (c.text.ends_with(": ")) {
      EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.file << ": " << text;
      EXPECT_GT(text.size(), c.text.size()) << c.file << " names no reason";
    } else {
      EXPECT_EQ(text, c.text) << c.file;
    }
  }
}

TEST(AudioImport, AnAacFileShorterThanItsPrimingHasNoAudio) {
  auto imported = decode_audio_file(fixture("short.m4a"));
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().to_string(), "the file contains no audio");
}

}  // namespace
}  // namespace tavik::audio_import
