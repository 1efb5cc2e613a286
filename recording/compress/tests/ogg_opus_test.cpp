// meeting.opus on disk: plain and sealed files, what standard tools make
// of it, the telephone-band WAV, and the refusals that leave no file.

#include "tavik/compress/ogg_opus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "opus_test_signals.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::compress {
namespace {

// Reads the raw bytes on disk, without the decoder, so a test can tell a plain file from a sealed
// one. The string starts as n NULs, so a missing or short file gives a mismatch instead of an
// exception.
std::string first_bytes(const std::filesystem::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  return out;
}

TEST(OggOpusFile, OpusinfoAcceptsAPlainFileAndItDecodesToTheSamplesEncoded) {
  tavik::testing::TempDir dir;
  const auto path = dir / "meeting.opus";
  const auto samples = speech_like(2 * 16000 * 7 + 1, 2);  // 7 s of stereo and one odd value
  auto size = encode_ogg_opus(samples, 2, 16000, 24, path, path);
  ASSERT_TRUE(size) << size.error().to_string();
  // The returned size is that of the finished file, so everything must have been written out by
  // the time the call returns.
  EXPECT_EQ(*size, std::filesystem::file_size(path));
  EXPECT_EQ(first_bytes(path, 4), "OggS");
  // Needs opusinfo on the PATH: without it the shell returns a nonzero status and this check
  // fails. The path is quoted because the command goes through a shell.
  EXPECT_EQ(std::system(("opusinfo " + tavik::testing::shell_quoted(path) + " >/dev/null 2>&1").c_str()), 0);

  auto decoded = decode_ogg_opus(path);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->channels, 2);
  // 224,001 values make 112,001 stereo samples, the last one completed by the encoder, so 224,002
  // values come back and each track has 112,001.
  ASSERT_EQ(decoded->samples.size(), samples.size() + 1);
  const auto [mic, system] = split_stereo_tracks(2, decoded->samples);
  EXPECT_EQ(mic.size(), 7u * 16000 + 1);
  EXPECT_EQ(system.size(), mic.size());
}

TEST(OggOpusFile, IsSealedInASealedSessionFolderAndStillDecodes) {
  sealfile::testing::SealedProfile profile;
  const auto folder = profile.sessions() / "s1";
  std::filesystem::create_directories(folder);
  const auto final_path = folder / "meeting.opus";
  const auto temporary = folder / "meeting.opus.1.0.tmp";
  const auto samples = speech_like(16000);
  // The encoder writes to the first path and leaves the file there. Moving it to the second is the
  // caller's step, done below before anything reads the final path.
  auto size = encode_ogg_opus(samples, 1, 16000, 24, temporary, final_path);
  ASSERT_TRUE(size) << size.error().to_string();
  std::filesystem::rename(temporary, final_path);
  // A plain file would begin with OggS. The decoder is given just the path and has to recognise
  // the sealed form itself.
  EXPECT_EQ(first_bytes(final_path, 4), "TSS1");
  auto decoded = decode_ogg_opus(final_path);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->samples.size(), samples.size());
}

TEST(OggOpusFile, StreamedDecodingGivesTheSameSamplesInSecondSizedRuns) {
  sealfile::testing::SealedProfile profile;
  const auto folder = profile.sessions() / "s1";
  std::filesystem::create_directories(folder);
  const auto path = folder / "meeting.opus";
  const auto samples = speech_like(2 * 16000 * 5 + 1, 2);
  ASSERT_TRUE(encode_ogg_opus(samples, 2, 16000, 24, path, path));
  const auto whole = decode_ogg_opus(path);
  ASSERT_TRUE(whole) << whole.error().to_string();

  std::vector<std::int16_t> streamed;
  std::size_t runs = 0;
  std::size_t longest = 0;
  const auto channels = stream_decode_ogg_opus(path, [&](std::uint8_t c, std::span<const std::int16_t> run) {
    // EXPECT and not ASSERT, because a fatal assertion returns void and this lambda returns a
    // result.
    EXPECT_EQ(c, 2);
    ++runs;
    longest = std::max(longest, run.size());
    streamed.insert(streamed.end(), run.begin(), run.end());
    return base::IoResult<void>();
  });
  ASSERT_TRUE(channels) << channels.error().to_string();
  EXPECT_EQ(*channels, 2);
  // Opus is lossy, so the streamed run is compared with the whole-file decode of the same file,
  // not with the source samples.
  EXPECT_EQ(streamed, whole->samples);
  EXPECT_GE(runs, 5u);
  // An audio page holds 50 packets of 320 samples, 32,000 values in stereo. The bound adds 1,920
  // samples a channel, giving 35,840 values against the file's 160,002.
  EXPECT_LE(longest, 2u * 16000 + 2u * 1920);  // about a page, never the whole file

  // A sink's error ends the decoding with that error.
  const auto stopped = stream_decode_ogg_opus(path, [](std::uint8_t, std::span<const std::int16_t>) {
    return base::IoResult<void>(std::unexpected(base::IoError::custom(std::errc::no_space_on_device, "full")));
  });
  ASSERT_FALSE(stopped);
  // Looks for the sink's text anywhere in the message, which leaves room for context added around
  // it.
  EXPECT_NE(stopped.error().to_string().find("full"), std::string::npos) << stopped.error().to_string();
}

TEST(OggOpusFile, RefusedInputLeavesNoFileAndNamesThePath) {
  tavik::testing::TempDir dir;
  const auto path = dir / "meeting.opus.tmp";
  const auto samples = speech_like(100);
  auto wrong_rate = encode_ogg_opus(samples, 1, 48000, 24, path, path);
  ASSERT_FALSE(wrong_rate);
  // The text after the path is the one OggOpusEncoder::create gives, so rewording it there breaks
  // this test as well as the encoder's own.
  EXPECT_EQ(wrong_rate.error().to_string(),
            "io error at " + path.string() + ": Opus encoder requires 16000 Hz; got 48000 Hz");
  auto empty = encode_ogg_opus({}, 1, 16000, 24, path, path);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "io error at " + path.string() + ": no audio samples to encode");
  // Checked after both refusals, so a file left by either the wrong rate or the empty input would
  // show.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OggOpusFile, DecodingAMissingOrForeignFileNamesIt) {
  tavik::testing::TempDir dir;
  auto missing = decode_ogg_opus(dir / "none.opus");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), session_store::RecordingError::Kind::Io);
  EXPECT_EQ(missing.error().path(), dir / "none.opus");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the decoder opens it.
  std::ofstream(dir / "text.opus") << "not a stream";
  auto foreign = decode_ogg_opus(dir / "text.opus");
  ASSERT_FALSE(foreign);
  // Text without a single Ogg page is reported just like a stream of no bytes.
  EXPECT_EQ(foreign.error().to_string(), "io error at " + (dir / "text.opus").string() + ": empty opus stream");
}

TEST(OggOpusFile, FiveDecodedSamplesMakeASixtyTwoByteTelephoneWav) {
  tavik::testing::TempDir dir;
  const auto path = dir / "meeting.opus";
  const std::vector<std::int16_t> five{100, 200, 300, 200, 100};
  ASSERT_TRUE(encode_ogg_opus(five, 1, 16000, 24, path, path));
  auto wav = decode_opus_to_mulaw_wav(path);
  ASSERT_TRUE(wav) << wav.error().to_string();
  // The five samples survive the Opus round trip in number but not in value, so only the layout is
  // checked: halving leaves 3 bytes, and 58 + 3 + 1 of padding is 62.
  ASSERT_EQ(wav->size(), 62u);
  EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
  EXPECT_EQ(wav->back(), 0xFF);
}

TEST(SplitStereoTracks, TakesPairsAndGivesALoneLastSampleToBoth) {
  const std::vector<std::int16_t> samples{1, -1, 2, -2, 3};
  const auto [left, right] = split_stereo_tracks(2, samples);
  EXPECT_EQ(left, (std::vector<std::int16_t>{1, 2, 3}));
  EXPECT_EQ(right, (std::vector<std::int16_t>{-1, -2, 3}));
  // With one channel nothing is paired: both results are the whole input, so callers can use two
  // tracks whatever the channel count.
  const auto [mono_left, mono_right] = split_stereo_tracks(1, samples);
  EXPECT_EQ(mono_left, samples);
  EXPECT_EQ(mono_right, samples);
}

}  // namespace
}  // namespace tavik::compress
