/*
 * Records a known tone through WavFrameWriter with open_session_track_sink as the opener, then
 * reads the file back and compares it with the same tone computed again. The fixture sets up a
 * sealed profile with one chunk folder, and the place of the path decides how the track is stored:
 * sealed inside the session, a plain WAV outside it, refused without a content key. Two more tests
 * look at a file in the middle of writing: its append state until finish, and what stays readable
 * when the writing process is killed.
 */
#include "tavik/audio_engine/session_track_sink.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <thread>

#include "tavik/audio_engine/wav_frame_writer.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "test_support.h"

namespace tavik::audio_engine {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;

// 440 Hz at 16 kHz, frame after frame, so every sample is known.
std::int16_t tone_sample(std::uint64_t index) {
  // The peak of 9000 fits 16 bits. The tone repeats after 400 samples (11 cycles), not after a
  // 320-sample frame, so a lost or swapped neighbouring frame changes the data.
  return static_cast<std::int16_t>(
      std::lround(9000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(index) / 16000.0)));
}

Frame tone_frame(std::uint64_t frame_index) {
  Frame frame;
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = tone_sample(frame_index * FRAME_SAMPLES + i);
  return frame;
}

std::vector<std::uint8_t> tone_bytes(std::uint64_t samples) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t i = 0; i < samples; ++i) {
    // Going through an unsigned type gives WAV's little-endian order for negative samples too: -2
    // becomes 0xFFFE and is stored as FE, FF.
    const auto v = static_cast<std::uint16_t>(tone_sample(i));
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return bytes;
}

class SessionTrackSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(m_chunk); }

  // Writes `frames` frames of the tone 20 ms apart and finishes the file.
  void record(const fs::path& path, std::uint64_t frames) {
    FakeClock clock;
    // The fake clock stands still, so the first stamp equals the opening time and each later one
    // follows by exactly one frame; no silence is added and the file holds frames * 320 samples.
    auto writer = WavFrameWriter::create(WriterTarget::file(path, open_session_track_sink), 16000, clock);
    ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
    for (std::uint64_t i = 0; i < frames; ++i) {
      ASSERT_TRUE(writer->write_frame(tone_frame(i), clock.counter + i * 20'000'000).has_value());
    }
    ASSERT_TRUE(writer->finish().has_value());
  }

  sealfile::testing::SealedProfile m_profile;
  fs::path m_chunk = m_profile / "sessions" / "2026-03-01_standup" / "chunks" / "0001";
};

TEST_F(SessionTrackSinkTest, ChunkAudioInASessionIsSealedAndReadsBackAsTheSameWav) {
  const fs::path path = m_chunk / "mic.wav";
  constexpr std::uint64_t FRAMES = 250;  // 5 s: several sealed segments and a partial last one
  record(path, FRAMES);
  // 80,000 samples, 160,000 bytes: nine segments of 16,384 and 12,544 bytes left over.
  const std::vector<std::uint8_t> expected = tone_bytes(FRAMES * FRAME_SAMPLES);

  const std::string stored = testing::read_bytes(path);
  EXPECT_EQ(stored.substr(0, 4), "TSS1");
  // No run of samples is on disk in the clear.
  EXPECT_EQ(stored.find(std::string(expected.begin() + 1000, expected.begin() + 1064)), std::string::npos);
  EXPECT_TRUE(fs::exists(m_chunk.parent_path().parent_path() / "key.json"));

  auto audio = sealfile::open_session_audio_reader(path);
  ASSERT_TRUE(audio.has_value()) << audio.error().to_string();
  // The audio reader presents a 44-byte WAV header in front of the samples, though the stored file
  // starts with TSS1.
  ASSERT_EQ(audio->length(), 44 + expected.size());
  std::string wav(static_cast<std::size_t>(audio->length()), '\0');
  ASSERT_EQ(*audio->read_full(std::span(reinterpret_cast<std::uint8_t*>(wav.data()), wav.size())), wav.size());
  // The WAV view is an ordinary 16 kHz mono 16-bit file holding the tone.
  const fs::path view = m_profile / "view.wav";
  {
    std::ofstream out(view, std::ios::binary);
    out << wav;
  }
  const auto parsed = testing::read_wav(view);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->data_size, expected.size());
  EXPECT_EQ(parsed->riff_size, 36 + expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(wav.begin() + 44, wav.end()), expected);

  // The positioned reader serves the samples alone, from any offset.
  auto reader = sealfile::open_session_file_reader(path);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(reader->wav_spec().has_value());
  EXPECT_EQ(reader->wav_spec()->sample_rate, 16000u);
  // Position 0 is the first sample byte here, not the header. 100001 is odd and lies 1697 bytes
  // into the seventh segment, so the read starts inside both a sample and a segment and runs on
  // into the partial last one.
  reader->set_position(100001);
  std::vector<std::uint8_t> tail(expected.size() - 100001);
  ASSERT_EQ(*reader->read_full(tail), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + 100001));
}

TEST_F(SessionTrackSinkTest, TheFileCountsAsOpenForAppendingUntilTheWriterFinishes) {
  const fs::path path = m_chunk / "system.wav";
  FakeClock clock;
  auto writer = WavFrameWriter::create(WriterTarget::file(path, open_session_track_sink), 16000, clock);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write_frame(tone_frame(0), 0).has_value());
  EXPECT_TRUE(sealfile::is_open_for_append(path));
  ASSERT_TRUE(writer->finish().has_value());
  EXPECT_FALSE(sealfile::is_open_for_append(path));
  auto reader = sealfile::open_session_file_reader(path);
  ASSERT_TRUE(reader.has_value());
  // 640 bytes: this reader's length leaves out the header, and the unmoved clock put no silence
  // before the frame.
  EXPECT_EQ(reader->length(), FRAME_SAMPLES * 2);
}

TEST_F(SessionTrackSinkTest, OutsideEverySessionTheTrackIsAPlainWav) {
  // A folder called "sessions" that start-up never registered is no session.
  const fs::path stray = m_profile / "export" / "sessions" / "x" / "mic.wav";
  fs::create_directories(stray.parent_path());
  record(stray, 60);
  const auto wav = testing::read_wav(stray);
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->data_size, 60 * FRAME_SAMPLES * 2);
  EXPECT_EQ(testing::read_bytes(stray).substr(44), [] {
    const auto bytes = tone_bytes(60 * FRAME_SAMPLES);
    return std::string(bytes.begin(), bytes.end());
  }());
}

TEST_F(SessionTrackSinkTest, WithoutAContentKeyNothingIsWrittenInTheClear) {
  // Only the key store is reset; the chunk folder still exists, so the opener must fail before it
  // creates the file rather than fall back to a plain WAV.
  sealfile::reset_key_store_for_tests();
  const fs::path path = m_chunk / "mic.wav";
  auto sink = open_session_track_sink(path);
  ASSERT_FALSE(sink.has_value());
  EXPECT_EQ(sink.error().to_string(), "this profile has no content key");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SessionTrackSinkTest, ARecordingKilledMidChunkKeepsEveryWholeSegment) {
  const fs::path path = m_chunk / "mic.wav";
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(progress[0]);
    FakeClock clock;
    auto writer = WavFrameWriter::create(WriterTarget::file(path, open_session_track_sink), 16000, clock);
    // The child leaves through _exit, with a code per step, so it does not run the parent's test
    // clean-up or flush its copied output buffers.
    if (!writer) ::_exit(2);
    for (std::uint64_t i = 0;; ++i) {
      if (!writer->write_frame(tone_frame(i), 0)) ::_exit(3);
      const std::uint64_t done = i + 1;
      if (::write(progress[1], &done, sizeof done) != sizeof done) ::_exit(4);
    }
  }
  ::close(progress[1]);
  std::uint64_t frames_done = 0;
  // Counts arrive one by one from 1. The parent has closed its own write end, so if the child ends
  // early, read returns 0 and the assertion fails instead of waiting for ever.
  while (frames_done < 400)
    ASSERT_EQ(::read(progress[0], &frames_done, sizeof frames_done), static_cast<ssize_t>(sizeof frames_done));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(progress[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto audio = sealfile::open_session_audio_reader(path);
  ASSERT_TRUE(audio.has_value()) << audio.error().to_string();
  const std::uint64_t data = audio->data_length();
  // Whole segments only, and at least every segment that was complete when
  // the child reported 400 frames.
  EXPECT_EQ(data % 16384, 0u);
  // 400 frames are 256,000 bytes, or 15.6 segments, so at least 15 * 16,384 = 245,760 bytes must
  // be readable. The child may have written more before the kill, hence no upper limit.
  EXPECT_GE(data, (400 * FRAME_SAMPLES * 2) / 16384 * 16384);
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(data));
  audio->set_position(44);
  ASSERT_EQ(*audio->read_full(samples), samples.size());
  const auto expected = tone_bytes(data / 2);
  EXPECT_EQ(samples, expected);
}

}  // namespace
}  // namespace tavik::audio_engine
