// Tolerant WAV reading of every sample format, mono mixing, and atomic
// plain and sealed writing.

#include "tavik/transcript/wav_io.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "audio_fixtures.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::transcript {
namespace {

using testing::CapturedLog;

// Reads the bytes as they lie on disk, without going through the WAV reader, so tests can check
// the exact header or the sealed form. A file that can't be opened gives an empty vector.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder. The tests
// that count directory entries depend on that.
class WavIo : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = m_dir / name;
    test::write_bytes(path, bytes);
    return path;
  }
  tavik::testing::TempDir m_dir;
};

TEST_F(WavIo, MixesSixteenBitStereoInIntegersTruncatingTowardZero) {
  // The frames average to -0.5 and 300.5. Truncation toward zero gives 0 and 300, where rounding
  // down would give -1 for the first.
  const auto path =
      write("stereo.wav", test::wav_file_bytes(1, 2, 16000, 16, test::i16_bytes({1000, -1001, 300, 301})));
  const auto audio = read_wav_tolerant(path);
  ASSERT_TRUE(audio) << audio.error().to_string();
  EXPECT_EQ(audio->samples, (std::vector<std::int16_t>{0, 300}));
  EXPECT_EQ(audio->sample_rate, 16000u);
}

TEST_F(WavIo, ConvertsFloatSamplesToSixteenBitsRoundingAndClamping) {
  // Full scale is 32768: 0.5 becomes 16384 and -0.25 becomes -8192. 1.0 would be 32768, one above
  // the largest 16-bit value, so it is clamped to 32767, while -1.0 fits exactly.
  const auto path =
      write("float.wav", test::wav_file_bytes(3, 1, 48000, 32, test::f32_bytes({1.0f, -1.0f, 0.5f, -0.25f})));
  const auto audio = read_wav_tolerant(path);
  ASSERT_TRUE(audio) << audio.error().to_string();
  EXPECT_EQ(audio->samples, (std::vector<std::int16_t>{32767, -32768, 16384, -8192}));
  EXPECT_EQ(audio->sample_rate, 48000u);
}

TEST_F(WavIo, ReadsEightAndTwentyFourBitSamplesAsFloats) {
  // Eight-bit WAV samples are unsigned with silence at 128, so 0 gives (0 - 128) / 128 = -1 and
  // 255 gives 127 / 128, just short of 1.
  const auto eight = write("eight.wav", test::wav_file_bytes(1, 1, 8000, 8, {0, 128, 255}));
  const auto a = read_wav_mono_f32(eight);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->samples, (std::vector<float>{-1.0f, 0.0f, 127.0f / 128.0f}));

  // 0x400000 is half of full scale, 0x800000 the most negative value.
  const auto twenty_four = write(
      "24.wav",
      test::wav_file_bytes(1, 2, 16000, 24, {0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}));
  const auto b = read_wav_mono_f32(twenty_four);
  ASSERT_TRUE(b) << b.error().to_string();
  // Bytes are little-endian, two channels per frame. The first frame is 0.5 and -1.0, mean -0.25.
  // The second is 0xFFFFFF, which is -1 / 8388608, and 0, so its mean is -1 / 16777216.
  EXPECT_EQ(b->samples, (std::vector<float>{-0.25f, -1.0f / 16777216.0f}));
  const auto c = read_wav_tolerant(twenty_four);
  ASSERT_TRUE(c);
  // On the 16-bit scale the second mean is about -0.002, which becomes 0.
  EXPECT_EQ(c->samples, (std::vector<std::int16_t>{-8192, 0}));
}

TEST_F(WavIo, KeepsTheSamplesBeforeATruncatedTailWithOneWarning) {
  // Has to exist before the reads, since the test checks the warnings they log.
  CapturedLog log(base::LogLevel::Warn);
  const std::vector<std::int16_t> held(4000, 7);
  // The last argument is the data size the header declares: 20000 bytes, while 4000 samples take
  // up only 8000.
  const auto short_data = write("short.wav", test::wav_file_bytes(1, 1, 16000, 16, test::i16_bytes(held), 20000));
  const auto audio = read_wav_tolerant(short_data);
  ASSERT_TRUE(audio) << audio.error().to_string();
  EXPECT_EQ(audio->samples, held);
  // Cut in the middle of a sample: the whole samples before it stay.
  std::vector<std::uint8_t> bytes = test::i16_bytes({1, 2, 3});
  // Leaves 5 bytes under a declared size of 6: two whole samples and half of the third.
  bytes.pop_back();
  const auto mid_sample = write("mid.wav", test::wav_file_bytes(1, 1, 16000, 16, bytes, 6));
  const auto cut = read_wav_tolerant(mid_sample);
  ASSERT_TRUE(cut) << cut.error().to_string();
  EXPECT_EQ(cut->samples, (std::vector<std::int16_t>{1, 2}));

  const auto records = log.records();
  // One record per damaged file. ASSERT stops the test here if the count is wrong, because the
  // lines below index both records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, "transcript::wav_io");
  EXPECT_TRUE(records[0].message.starts_with("wav " + short_data.string() + ": truncated tail ("))
      << records[0].message;
  EXPECT_TRUE(records[0].message.ends_with("); kept 4000 samples")) << records[0].message;
  EXPECT_TRUE(records[1].message.ends_with("); kept 2 samples")) << records[1].message;
}

TEST_F(WavIo, ADataChunkThatDeclaresSamplesButHoldsNoneIsAnErrorNamingTheFile) {
  // The header promises 200 bytes and none follow, so there is nothing to keep and the read fails.
  // The file further down declares 0 bytes and holds 0, which is a valid empty recording.
  const auto empty_but_declared = write("none.wav", test::wav_file_bytes(1, 1, 16000, 16, {}, 200));
  const auto failed = read_wav_tolerant(empty_but_declared);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().path, empty_but_declared);
  // The conversion splits the error into path and cause; the cause has to keep its text.
  const auto [path, io] = wav_error_to_io(failed.error());
  EXPECT_EQ(path, empty_but_declared);
  EXPECT_EQ(io.to_string(), failed.error().error.to_string());

  const auto declared_none = write("zero.wav", test::wav_file_bytes(1, 1, 16000, 16, {}));
  const auto empty = read_wav_tolerant(declared_none);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->samples.empty());

  const auto missing = read_wav_mono_f32(m_dir / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path, m_dir / "missing.wav");
}

TEST(DownmixToMono, AveragesFramesAndALastIncompleteOne) {
  // Frames of three: (1+2+3)/3 = 2 and (4+5+6)/3 = 5. The leftover 7 is divided by the one sample
  // present, not by 3, so the end doesn't fade.
  EXPECT_EQ(downmix_to_mono(std::vector<float>{1, 2, 3, 4, 5, 6, 7}, 3), (std::vector<float>{2, 5, 7}));
  EXPECT_EQ(downmix_to_mono(std::vector<float>{1, 2}, 1), (std::vector<float>{1, 2}));
}

TEST_F(WavIo, WritesAPlainMonoFileAtomically) {
  const auto target = m_dir / "out.wav";
  // An older file already stands at the target, so the write has to replace it completely; the
  // byte comparison below would show any remains.
  test::write_bytes(target, {'o', 'l', 'd'});
  const std::vector<std::int16_t> samples = test::tone(16000, 100, -20.0);
  ASSERT_TRUE(write_wav_file(target, samples, 16000));
  EXPECT_EQ(file_bytes(target), test::wav_file_bytes(1, 1, 16000, 16, test::i16_bytes(samples)));
  const auto back = read_wav_tolerant(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->samples, samples);
  // Counts the folder's direct entries: the target alone may remain.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 1) << "no temporary file is left";
}

TEST_F(WavIo, WritingNoSamplesGivesAValidEmptyFile) {
  const auto target = m_dir / "empty.wav";
  ASSERT_TRUE(write_wav_file(target, {}, 16000));
  // No samples still means a complete header with a data size of 0, not a file of zero bytes.
  EXPECT_EQ(file_bytes(target), test::wav_file_bytes(1, 1, 16000, 16, {}));
}

TEST_F(WavIo, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  // The target is a folder, so the rename fails after the file was written.
  const auto target = m_dir / "taken";
  std::filesystem::create_directories(target / "inside");
  const auto result = write_wav_file(target, std::vector<std::int16_t>(100, 1), 16000);
  ASSERT_FALSE(result);
  // The error names the path the caller asked for, not the temporary file.
  EXPECT_EQ(result.error().path, target);
  EXPECT_TRUE(std::filesystem::is_directory(target));
  // The iterator doesn't descend, so "inside" isn't counted; a temporary file beside the folder
  // would make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 1);

  const auto nowhere = m_dir / "no-such-folder" / "x.wav";
  EXPECT_FALSE(write_wav_file(nowhere, std::vector<std::int16_t>(10, 1), 16000));
  // A missing parent folder is an error; the writer must not create it.
  EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));
}

TEST_F(WavIo, TwoWritersOfOneTargetLeaveOneCompleteFile) {
  const auto target = m_dir / "race.wav";
  // The two inputs differ in length and in value, so a file mixing parts of both could equal
  // neither.
  const std::vector<std::int16_t> a(64000, 1111);
  const std::vector<std::int16_t> b(48000, -2222);
  std::jthread first([&] { EXPECT_TRUE(write_wav_file(target, a, 16000)); });
  std::jthread second([&] { EXPECT_TRUE(write_wav_file(target, b, 16000)); });
  // Both writers must be done before the file is read; the jthread destructors would join only at
  // the end of the test. Either writer may win.
  first.join();
  second.join();
  const auto back = read_wav_tolerant(target);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->samples == a || back->samples == b);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 1);
}

TEST(WavIoSealed, WritesSealedInsideASessionFolderAndReadsItBack) {
  // Sets up the profile whose sessions folder the target lies in. It stays alive for the whole
  // test because the later reads need it too.
  sealfile::testing::SealedProfile profile;
  const auto session = profile.sessions() / "0d4c2f8e-1111-4222-8333-444455556666";
  std::filesystem::create_directories(session / "chunks");
  const auto target = session / "chunks" / "mic_aec.wav";
  const std::vector<std::int16_t> samples = test::tone(16000, 1500, -12.0);
  ASSERT_TRUE(write_wav_file(target, samples, 16000));
  const auto bytes = file_bytes(target);
  ASSERT_GE(bytes.size(), 4u);
  // A plain WAV starts with "RIFF", so this mark shows that write_wav_file sealed the file from
  // its location, with no flag from the caller.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "TSS1");
  const auto back = read_wav_tolerant(target);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->samples, samples);
  EXPECT_EQ(back->sample_rate, 16000u);
  const auto floats = read_wav_mono_f32(target);
  ASSERT_TRUE(floats);
  // The float reader opens sealed files too, and scales a 16-bit sample by 1 / 32768.
  EXPECT_FLOAT_EQ(floats->samples[10], samples[10] / 32768.0f);
}

TEST(WavIoSealed, AFileWrittenUnderATemporaryNameReadsOnlyOnceRenamedToItsTarget) {
  sealfile::testing::SealedProfile profile;
  const auto session = profile.sessions() / "0d4c2f8e-1111-4222-8333-444455556666";
  std::filesystem::create_directories(session / "chunks");
  const auto target = session / "chunks" / "mic.wav";
  const auto temp = session / "chunks" / "mic.wav.next";
  const std::vector<std::int16_t> samples = test::tone(16000, 300, -12.0);
  // The first path is where the bytes go, the second the name they are sealed for. Unlike
  // write_wav_file, this leaves the rename to the caller.
  ASSERT_TRUE(write_wav_file_as(temp, target, samples, 16000));
  EXPECT_FALSE(std::filesystem::exists(target));
  // Sealed for the target's name, the file gives none of its audio under
  // another one.
  const auto early = read_wav_tolerant(temp);
  // Accepts either outcome, an error or an empty result, as long as no samples come out.
  EXPECT_TRUE(!early || early->samples.empty());
  // A rename changes no bytes, so the read that now succeeds shows that the name alone made the
  // difference.
  std::filesystem::rename(temp, target);
  const auto back = read_wav_tolerant(target);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->samples, samples);
}

}  // namespace
}  // namespace tavik::transcript
