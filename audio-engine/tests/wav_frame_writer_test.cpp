/*
 * Checks where WavFrameWriter puts frames and what it leaves on disk. A fake clock fixes the
 * opening time; the writer compares a frame's capture stamp with where the track stands, then
 * appends the frame, fills the gap with zeros first, or declines to fill one over 30 minutes.
 * Frames of different values make their places visible when the samples are read back. Other tests
 * cover joining two files on one timeline, refused input, size fields during writing, log messages
 * and the shared buffer target.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tavik/audio_engine/wav_frame_writer.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "test_support.h"

namespace tavik::audio_engine {
namespace {

using testing::FakeClock;
using testing::frame_of;
using testing::read_wav;

// 0 cannot serve in the table, as there it means a frame stamped exactly at the opening. The test
// turns this value into the stamp 0 that the writer takes as no capture time.
constexpr std::int64_t NO_TIME = std::numeric_limits<std::int64_t>::min();

// One timeline case: frame stamps relative to the writer's opening (ns; a
// negative stamp lies before it; NO_TIME sends 0), the monotonic time that
// has passed when the first frame arrives, and where each frame must land.
struct PlacementCase {
  const char* name;
  std::vector<std::int64_t> stamps_ns;
  std::uint64_t first_frame_delay_ns;
  // Start of each frame in samples, one entry per stamp.
  std::vector<std::uint64_t> positions;
};

class TimelinePlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(TimelinePlacement, PutsEveryFrameWhereItsCaptureTimeSays) {
  const PlacementCase& c = GetParam();
  tavik::testing::TempDir dir;
  FakeClock clock;
  auto writer = WavFrameWriter::create(WriterTarget::file(dir / "mic.wav"), 16000, clock);
  ASSERT_TRUE(writer.has_value());
  // Only the monotonic clock moves. Stamps stay relative to the fixed counter, so this delay can
  // matter just for a first frame without a time.
  clock.monotonic += c.first_frame_delay_ns;
  for (std::size_t i = 0; i < c.stamps_ns.size(); ++i) {
    const std::int64_t rel = c.stamps_ns[i];
    // Added as signed numbers so that a negative stamp lands before the opening: 5000 ms - 100 ms
    // = 4900 ms.
    const std::uint64_t host_ns =
        rel == NO_TIME ? 0 : static_cast<std::uint64_t>(static_cast<std::int64_t>(clock.counter) + rel);
    ASSERT_TRUE(writer->write_frame(frame_of(static_cast<std::int16_t>(i + 1)), host_ns).has_value());
  }
  ASSERT_TRUE(writer->finish().has_value());

  const auto wav = read_wav(dir / "mic.wav");
  ASSERT_TRUE(wav.has_value());
  // Zeros everywhere but under the frames, ending with the last one, so missing silence, extra
  // silence and a misplaced frame all fail the one comparison.
  std::vector<std::int16_t> expected(c.positions.back() + FRAME_SAMPLES, 0);
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(c.positions[i]), FRAME_SAMPLES,
                static_cast<std::int16_t>(i + 1));
  }
  EXPECT_EQ(wav->samples, expected);
  EXPECT_EQ(wav->riff_size, 36 + wav->data_size);
}

constexpr std::int64_t NS_PER_MS = 1'000'000;

// At 16 samples per ms, 1500 ms gives 24000, and 62,500 ns is one sample. Gaps count from the end
// of the frame before: 210 - 20 = 190 ms is ignored, 220 - 20 = 200 ms is filled up to 3520. Three
// frames at stamp 0 take 960 samples, yet the one at 1000 ms still lands at 16000. A stamp behind
// the track's end does not rewind it: 50 ms would be 800, but the track stands at 1920. Without
// stamps, the 500 ms delay puts the first frame at 8000.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimelinePlacement,
    ::testing::Values(
        PlacementCase{"first_frame_1500ms_after_open", {1500 * NS_PER_MS}, 0, {24000}},
        PlacementCase{"first_frame_before_open", {-100 * NS_PER_MS}, 0, {0}},
        PlacementCase{"first_frame_one_sample_late", {62'500}, 0, {1}},
        PlacementCase{"frames_20ms_apart", {0, 20 * NS_PER_MS, 40 * NS_PER_MS}, 0, {0, 320, 640}},
        PlacementCase{"gap_of_190ms_not_filled", {0, 210 * NS_PER_MS}, 0, {0, 320}},
        PlacementCase{"gap_of_200ms_filled", {0, 220 * NS_PER_MS}, 0, {0, 3520}},
        PlacementCase{"early_frames_appended_then_gap_filled", {0, 0, 0, 1000 * NS_PER_MS}, 0, {0, 320, 640, 16000}},
        PlacementCase{"overlapping_stamp_appended", {100 * NS_PER_MS, 50 * NS_PER_MS}, 0, {1600, 1920}},
        PlacementCase{"late_restart_fills_its_time",
                      {0, 20 * NS_PER_MS, 2000 * NS_PER_MS, 2020 * NS_PER_MS},
                      0,
                      {0, 320, 32000, 32320}},
        PlacementCase{
            "no_time_first_frame_padded_by_monotonic_delay", {NO_TIME, NO_TIME}, 500 * NS_PER_MS, {8000, 8320}},
        PlacementCase{"no_time_after_start_appended", {0, NO_TIME, NO_TIME}, 900 * NS_PER_MS, {0, 320, 640}}),
    [](const auto& info) { return info.param.name; });

// A rotation: the next file opens a few milliseconds before it is swapped
// in, and frames keep their capture times. Continuing the old timeline puts
// no silence in front of the new file; a real gap later is still filled.
TEST(WavFrameWriter, AWriterThatContinuesATimelineStartsWhereTheOldOneEnded) {
  // Run with and without capture times, since the writer aligns by stamps in one case and by the
  // monotonic clock in the other.
  for (const bool timed : {true, false}) {
    tavik::testing::TempDir dir;
    FakeClock clock;
    auto first = WavFrameWriter::create(WriterTarget::file(dir / "1.wav"), 16000, clock);
    ASSERT_TRUE(first.has_value());
    const std::uint64_t t0 = clock.counter;
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(first->write_frame(frame_of(1), timed ? t0 + i * 20 * NS_PER_MS : 0).has_value());
    }
    // The next file opens while frames 8 and 9, captured after that moment,
    // are still on their way into the old one; its first frame comes 60 ms
    // after it opened. Without continuing the timeline that would put
    // silence at its start.
    clock.counter = t0 + 150 * NS_PER_MS;
    auto second = WavFrameWriter::create(WriterTarget::file(dir / "2.wav"), 16000, clock);
    ASSERT_TRUE(second.has_value());
    // Called before the new writer gets a frame, so its first one follows the old file's last
    // instead of being aligned to its own opening.
    second->continue_timeline_of(*first);
    ASSERT_TRUE(first->finish().has_value());
    // Matters in the untimed run: a writer on its own would turn these 60 ms into 960 samples of
    // leading silence.
    clock.monotonic += 60 * NS_PER_MS;
    for (int i = 10; i < 20; ++i) {
      ASSERT_TRUE(second->write_frame(frame_of(2), timed ? t0 + i * 20 * NS_PER_MS : 0).has_value());
    }
    if (timed) {
      // One second lost by the device: filled.
      ASSERT_TRUE(second->write_frame(frame_of(3), t0 + 1400 * NS_PER_MS).has_value());
    }
    ASSERT_TRUE(second->finish().has_value());
    const auto one = read_wav(dir / "1.wav");
    const auto two = read_wav(dir / "2.wav");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->samples, std::vector<std::int16_t>(3200, 1));
    std::vector<std::int16_t> expected(3200, 2);
    if (timed) {
      // 1400 ms is sample 22400 of the whole timeline, and the first file holds 3200 of them, so
      // the last frame starts at 19200 here: 3200 samples of value 2, then 16000 zeros for the
      // lost second.
      expected.resize(16000 * 1400 / 1000 - 3200, 0);
      expected.insert(expected.end(), 320, 3);
    }
    EXPECT_EQ(two->samples, expected) << (timed ? "with" : "without") << " capture times";
  }
}

TEST(WavFrameWriter, AWriterThatNeverGotAFrameLeavesTheNextAlignedWithItsOwnOpening) {
  tavik::testing::TempDir dir;
  FakeClock clock;
  auto empty = WavFrameWriter::create(WriterTarget::file(dir / "1.wav"), 16000, clock);
  ASSERT_TRUE(empty.has_value());
  clock.counter += 1000 * NS_PER_MS;
  auto next = WavFrameWriter::create(WriterTarget::file(dir / "2.wav"), 16000, clock);
  ASSERT_TRUE(next.has_value());
  // The empty writer has no end to continue from, so the call must leave the new one's own opening
  // in force.
  next->continue_timeline_of(*empty);
  // Its first frame comes 100 ms after it opened: 100 ms of alignment, not 1.1 s.
  ASSERT_TRUE(next->write_frame(frame_of(5), clock.counter + 100 * NS_PER_MS).has_value());
  ASSERT_TRUE(next->finish().has_value());
  const auto wav = read_wav(dir / "2.wav");
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->samples.size(), 1600u + 320u);
}

TEST(WavFrameWriter, RefusesEveryRateBut16k) {
  tavik::testing::TempDir dir;
  auto refused = WavFrameWriter::create(WriterTarget::file(dir / "a.wav"), 48000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "invalid frame: WavFrameWriter only supports 16 kHz; got 48000");
  EXPECT_TRUE(WavFrameWriter::create(WriterTarget::file(dir / "b.wav"), 16000).has_value());
}

TEST(WavFrameWriter, WrongFrameSizeFailsAndLeavesTheFileUnchanged) {
  tavik::testing::TempDir dir;
  auto writer = WavFrameWriter::create(WriterTarget::file(dir / "mic.wav"), 16000);
  ASSERT_TRUE(writer.has_value());
  for (const std::size_t n : {319u, 321u}) {
    std::vector<std::int16_t> samples(n, 5);
    auto r = writer->write_frame(samples, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "invalid frame: frame must be 320 samples; got " + std::to_string(n));
  }
  // Checked beside the file size, since accepted samples could still wait in the writer's block
  // and not show on disk.
  EXPECT_EQ(writer->samples_written(), 0u);
  EXPECT_EQ(testing::read_bytes(dir / "mic.wav").size(), 44u);
}

// Frames are written in blocks of 16 KiB (26 frames of 640 bytes fill
// one); after each block the size fields match the data on disk, and
// finishing writes the rest.
TEST(WavFrameWriter, SizeFieldsMatchTheDataAfterEveryBlock) {
  tavik::testing::TempDir dir;
  FakeClock clock;
  auto writer = WavFrameWriter::create(WriterTarget::file(dir / "mic.wav"), 16000, clock);
  ASSERT_TRUE(writer.has_value());
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(writer->write_frame(frame_of(7), clock.counter + static_cast<std::uint64_t>(i) * FRAME_STEP_NS));
    const std::string bytes = testing::read_bytes(dir / "mic.wav");
    const std::uint32_t data = static_cast<std::uint32_t>(bytes.size() - 44);
    // 25 frames are 16,000 bytes, short of 16,384; the 26th brings 16,640 and all of it is
    // written, so the disk grows by 26 frames at a time: nothing at i = 24, one block at i = 25.
    const std::uint32_t blocks_written = static_cast<std::uint32_t>((i + 1) / 26);
    EXPECT_EQ(data, blocks_written * 26 * 640) << i;
    EXPECT_EQ(testing::u32_at(bytes, 4), 36 + data);
    EXPECT_EQ(testing::u32_at(bytes, 40), data);
  }
  // Two blocks of 26 frames are on disk by now; finishing adds the other 8 frames, 5120 bytes.
  ASSERT_TRUE(writer->finish().has_value());
  const std::string bytes = testing::read_bytes(dir / "mic.wav");
  EXPECT_EQ(bytes.size(), 44u + 60 * 640);
  EXPECT_EQ(testing::u32_at(bytes, 40), 60u * 640);
}

TEST(WavFrameWriter, WritingAfterFinishFailsWithWriterClosed) {
  tavik::testing::TempDir dir;
  auto writer = WavFrameWriter::create(WriterTarget::file(dir / "mic.wav"), 16000);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->finish().has_value());
  // Finishing twice succeeds; it is writing that is refused.
  EXPECT_TRUE(writer->finish().has_value());
  auto r = writer->write_frame(frame_of(1), 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "invalid frame: writer closed");
}

TEST(WavFrameWriter, LeadingPaddingIsLoggedWithCountAndSeconds) {
  tavik::testing::CapturedLog log;
  tavik::testing::TempDir dir;
  FakeClock clock;
  auto writer = WavFrameWriter::create(WriterTarget::file(dir / "mic.wav"), 16000, clock);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write_frame(frame_of(1), clock.counter + 1500 * NS_PER_MS));
  // The first frame ends at 1520 ms, so the gap is 480 ms, or 7680 samples. A gap is logged as
  // Info, the leading alignment as Debug.
  ASSERT_TRUE(writer->write_frame(frame_of(1), clock.counter + 2000 * NS_PER_MS));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, base::LogLevel::Debug);
  EXPECT_EQ(records[0].target, "audio_engine::wav");
  EXPECT_EQ(records[0].message, "wav: padding 24000 samples (1.50s) of leading silence to align track start");
  EXPECT_EQ(records[1].level, base::LogLevel::Info);
  EXPECT_EQ(records[1].message, "wav: filling 7680 samples (0.48s) of silence for a capture gap");
}

TEST(WavFrameWriter, GapsUpToThirtyMinutesAreFilledAndLongerOnesAreClockFaults) {
  tavik::testing::CapturedLog log;
  FakeClock clock;
  // Held in memory: half an hour of silence is 28.8 million samples.
  auto buffer = std::make_shared<SharedSampleBuffer>();
  auto writer = WavFrameWriter::create(WriterTarget::shared(buffer), 16000, clock);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write_frame(frame_of(1), clock.counter));
  // Exactly 1800 s after the first frame's end: filled.
  const std::uint64_t first_end = clock.counter + FRAME_STEP_NS;
  ASSERT_TRUE(writer->write_frame(frame_of(2), first_end + 1800ULL * 1'000'000'000ULL));
  EXPECT_EQ(writer->samples_written(), 320u + 28'800'000u + 320u);

  FakeClock clock2;
  auto buffer2 = std::make_shared<SharedSampleBuffer>();
  auto writer2 = WavFrameWriter::create(WriterTarget::shared(buffer2), 16000, clock2);
  ASSERT_TRUE(writer2.has_value());
  ASSERT_TRUE(writer2->write_frame(frame_of(1), clock2.counter));
  // 1800.1 s is over the limit, so the frame follows the first directly, 640 samples in total. The
  // message cuts the gap to whole seconds and so reads 1800 on both sides.
  ASSERT_TRUE(writer2->write_frame(frame_of(2), clock2.counter + FRAME_STEP_NS + 1'800'100 * NS_PER_MS));
  EXPECT_EQ(writer2->samples_written(), 640u);
  const auto records = log.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, base::LogLevel::Warn);
  EXPECT_EQ(records.back().message, "wav: stamp gap 1800s exceeds 1800s cap — not padding (clock glitch?)");
}

TEST(WavFrameWriter, FirstFrameWithoutTimeLongAfterOpenIsNotPadded) {
  tavik::testing::CapturedLog log;
  FakeClock clock;
  auto buffer = std::make_shared<SharedSampleBuffer>();
  auto writer = WavFrameWriter::create(WriterTarget::shared(buffer), 16000, clock);
  ASSERT_TRUE(writer.has_value());
  // With stamp 0 the writer falls back on the monotonic delay, which has the same limit; 1801 s is
  // over it, and the frame is written at the very start.
  clock.monotonic += 1801ULL * 1'000'000'000ULL;
  ASSERT_TRUE(writer->write_frame(frame_of(3), 0));
  EXPECT_EQ(writer->samples_written(), 320u);
  ASSERT_FALSE(log.records().empty());
  EXPECT_EQ(log.records().back().message,
            "wav: first frame 1801s after open exceeds 1800s cap — not padding (clock glitch?)");
}

TEST(WavFrameWriter, SharedBufferCountsSilenceAndFrames) {
  FakeClock clock;
  auto buffer = std::make_shared<SharedSampleBuffer>();
  auto writer = WavFrameWriter::create(WriterTarget::shared(buffer), 16000, clock);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write_frame(frame_of(9), clock.counter + 100 * NS_PER_MS));
  EXPECT_EQ(writer->samples_written(), 1600u + 320u);
  // The writer shares this buffer, so it is read under the buffer's mutex.
  std::lock_guard lock(buffer->mutex);
  ASSERT_EQ(buffer->samples.size(), 1920u);
  // 100 ms is 1600 samples: 1599 is the last silent one, 1600 the first of the frame.
  EXPECT_EQ(buffer->samples[1599], 0);
  EXPECT_EQ(buffer->samples[1600], 9);
}

TEST(WavFrameWriter, FileThatCannotBeCreatedIsAnIoError) {
  tavik::testing::TempDir dir;
  // The parent folder is missing, and the writer reports that rather than creating it.
  auto writer = WavFrameWriter::create(WriterTarget::file(dir / "missing" / "mic.wav"), 16000);
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().kind(), AudioError::Kind::Io);
  EXPECT_TRUE(writer.error().to_string().starts_with("audio I/O: "));
}

}  // namespace
}  // namespace tavik::audio_engine
