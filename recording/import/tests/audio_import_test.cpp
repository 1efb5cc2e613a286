// Imports of real files made by ffmpeg and sox: every container and codec,
// their lengths and verdicts, and the files that must be refused.

#include "tavik/audio_import/audio_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string_view>

#include "import_fixtures.h"
#include "tavik/compress/ogg_opus.h"
#include "tavik/testing/temp_dir.h"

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
                      // Opus, through the app's own reader, comes out at 16 kHz without
                      // its pre-skip and the padding of its last page.
                      FormatCase{"ogg_opus", "sweep_opus.ogg", 16000, 48000, 0, ""},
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
  for (const char* name : {"sweep.mp3", "sweep.m4a", "sweep.ogg", "sweep_opus.ogg"}) {
    auto from_file = decode_audio_file(fixture(name));
    const std::filesystem::path path = fixture(name);
    auto from_bytes = decode_audio_bytes(file_bytes(path), format_hint_of(path));
    ASSERT_TRUE(from_file) << name;
    ASSERT_TRUE(from_bytes) << name << ": " << from_bytes.error().to_string();
    EXPECT_EQ(from_bytes->samples, from_file->samples) << name;
  }
}

// One decoder for one format: an Ogg Opus file, whatever its name says,
// imports as the app's own reader of meeting.opus decodes it, and FFmpeg
// decodes no Opus at all (Opus in another container is refused).
TEST(AudioImport, OggOpusImportsThroughTheAppsOwnReader) {
  const auto reader = compress::decode_ogg_opus(fixture("sweep_opus.ogg"));
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  ASSERT_EQ(reader->channels, 1);
  tavik::testing::TempDir dir;
  const std::filesystem::path renamed = dir / "opus named.mp3";
  std::filesystem::copy_file(fixture("sweep_opus.ogg"), renamed);
  for (const std::filesystem::path& path : {fixture("sweep_opus.ogg"), renamed}) {
    SCOPED_TRACE(path.filename().string());
    const auto imported = decode_audio_file(path);
    ASSERT_TRUE(imported) << imported.error().to_string();
    EXPECT_TRUE(imported->samples == reader->samples) << "the import decoded the file otherwise than the app's reader";
    std::vector<std::int16_t> streamed;
    const auto stream = stream_audio_file(path, [&](std::span<const std::int16_t> run) -> ImportResult<void> {
      streamed.insert(streamed.end(), run.begin(), run.end());
      return {};
    });
    ASSERT_TRUE(stream) << stream.error().to_string();
    EXPECT_TRUE(streamed == reader->samples);
    EXPECT_FLOAT_EQ(stream->duration_secs, 3.0f);
  }
  const auto in_mp4 = decode_audio_file(fixture("sweep_opus.mp4"));
  ASSERT_FALSE(in_mp4);
  EXPECT_EQ(in_mp4.error().to_string(),
            "could not decode this audio (unsupported or corrupt file): unsupported codec: opus");
}

// An Ogg Opus stream cut short gives the samples of its whole pages, as
// the whole stream has them; its two header pages alone hold no audio.
TEST(AudioImport, AnOggOpusFileCutShortGivesWhatItsWholePagesHold) {
  const std::vector<std::uint8_t> whole = file_bytes(fixture("sweep_opus.ogg"));
  const auto full = decode_audio_bytes(whole, "ogg");
  ASSERT_TRUE(full) << full.error().to_string();
  const auto cut = [&](std::size_t bytes) {
    return decode_audio_bytes({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(bytes)}, "ogg");
  };
  const auto half = cut(whole.size() / 2);
  ASSERT_TRUE(half) << half.error().to_string();
  EXPECT_GT(half->samples.size(), 0u);
  EXPECT_LT(half->samples.size(), full->samples.size());
  EXPECT_TRUE(std::equal(half->samples.begin(), half->samples.end(), full->samples.begin()));
  // "OggS" pages: the head and the tags come first, then the audio.
  std::vector<std::size_t> pages;
  for (std::size_t at = 0; at + 4 <= whole.size(); ++at) {
    if (std::equal(whole.begin() + static_cast<std::ptrdiff_t>(at), whole.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                   std::string_view("OggS").begin())) {
      pages.push_back(at);
    }
  }
  ASSERT_GE(pages.size(), 3u);
  const auto headers_only = cut(pages[2]);
  ASSERT_FALSE(headers_only);
  EXPECT_EQ(headers_only.error().to_string(), "the file contains no audio");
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
