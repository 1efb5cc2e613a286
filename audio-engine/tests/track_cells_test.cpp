/*
 * Checks how deliver_capture_frames spreads a batch of captured frames: to the writer in the slot
 * when a chunk is open, to the tap when someone listens, and into the chunk's statistics. Cells
 * holds the state these calls share, and host_ns is carried from one batch to the next, so a test
 * can join batches, leave a gap between them or swap the writer in between. Files and tap are then
 * compared by sample values and offsets, which may differ between the two.
 */
#include <gtest/gtest.h>

#include "tavik/audio_engine/track_cells.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "test_support.h"

namespace tavik::audio_engine {
namespace {

using testing::FakeClock;
using testing::frame_of;

struct Cells {
  TrackWriterSlot slot;
  FrameTap tap;
  std::atomic<std::uint64_t> stream_offset{0};
  ChunkCell chunk;
  TrackChunkStats stats;

  // Takes the batch by value because the callee empties it, and host_ns by reference because the
  // callee advances a real time past the batch.
  void deliver(std::vector<Frame> frames, std::uint64_t& host_ns) {
    deliver_capture_frames(frames, host_ns, slot, tap, stream_offset, chunk, stats);
    EXPECT_TRUE(frames.empty());
  }
};

TEST(DeliverCaptureFrames, WritesCountsAndTapsEveryFrame) {
  tavik::testing::TempDir dir;
  FakeClock clock;
  Cells cells;
  cells.slot.writer.emplace(*WavFrameWriter::create(WriterTarget::file(dir / "mic.wav"), 16000, clock));
  cells.chunk.index = 4;
  auto [sender, receiver] = make_frame_tap_channel();
  cells.tap.sender.emplace(sender);

  Frame mixed = frame_of(0);
  std::fill(mixed.begin(), mixed.begin() + 100, 5);  // 100 loud, then 220 zeros
  std::uint64_t host_ns = clock.counter;
  cells.deliver({frame_of(0), mixed, frame_of(3)}, host_ns);

  // The caller's stamp ends 60 ms on, ready for the next batch, while the statistics keep the time
  // of the first frame.
  EXPECT_EQ(host_ns, clock.counter + 3 * FRAME_STEP_NS);
  EXPECT_EQ(cells.stats.host_ns.load(), clock.counter);
  EXPECT_EQ(cells.stats.samples.load(), 960u);
  // The first frame is all zeros and the second ends in 220, 540 in all. The 5s part the two runs,
  // so the longest is 320; the 3s of the last frame reset the current run.
  EXPECT_EQ(cells.stats.zero_samples.load(), 320u + 220u);
  EXPECT_EQ(cells.stats.longest_zero_run.load(), 320u);
  EXPECT_EQ(cells.stats.current_zero_run.load(), 0u);
  EXPECT_EQ(cells.stream_offset.load(), 960u);

  CaptureFrame got;
  for (std::uint64_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(receiver.try_recv(got));
    EXPECT_TRUE(got.written);
    EXPECT_EQ(got.chunk_index, 4u);
    EXPECT_EQ(got.chunk_offset, i * 320);
    EXPECT_EQ(got.stream_offset, i * 320);
    EXPECT_EQ(got.host_ns, clock.counter + i * FRAME_STEP_NS);
  }
  EXPECT_EQ(got.samples, frame_of(3));
}

TEST(DeliverCaptureFrames, ZeroRunSpansFrames) {
  Cells cells;
  auto buffer = std::make_shared<SharedSampleBuffer>();
  cells.slot.writer.emplace(*WavFrameWriter::create(WriterTarget::shared(buffer), 16000));
  cells.chunk.index = 0;
  // 0 means no capture time and must stay 0; adding three steps would turn it into a false time of
  // 60 ms.
  std::uint64_t host_ns = 0;
  Frame tail_zeros = frame_of(1);
  std::fill(tail_zeros.begin() + 300, tail_zeros.end(), 0);
  cells.deliver({tail_zeros, frame_of(0), frame_of(2)}, host_ns);
  // The 20 zeros ending the first frame join the 320 of the second, and the 2s stop the run at
  // 340.
  EXPECT_EQ(cells.stats.longest_zero_run.load(), 340u);
  EXPECT_EQ(cells.stats.host_ns.load(), 0u);
  EXPECT_EQ(host_ns, 0u);
}

TEST(DeliverCaptureFrames, NoChunkOrNoWriterMeansTapOnlyAndNoCounts) {
  Cells cells;
  auto [sender, receiver] = make_frame_tap_channel();
  cells.tap.sender.emplace(sender);
  std::uint64_t host_ns = 1000;
  // Empty slot.
  cells.deliver({frame_of(1)}, host_ns);
  // A writer but no open chunk.
  auto buffer = std::make_shared<SharedSampleBuffer>();
  cells.slot.writer.emplace(*WavFrameWriter::create(WriterTarget::shared(buffer), 16000));
  cells.deliver({frame_of(2)}, host_ns);
  // Neither frame went to a file, so neither counts, yet the tap numbers them on: the second
  // starts at 320.
  EXPECT_EQ(cells.stats.samples.load(), 0u);
  CaptureFrame got;
  ASSERT_TRUE(receiver.try_recv(got));
  EXPECT_FALSE(got.written);
  ASSERT_TRUE(receiver.try_recv(got));
  EXPECT_FALSE(got.written);
  EXPECT_EQ(got.stream_offset, 320u);
}

TEST(DeliverCaptureFrames, WithoutListenerFramesAreDroppedAndOffsetStays) {
  Cells cells;
  std::uint64_t host_ns = 0;
  cells.deliver({frame_of(1)}, host_ns);
  EXPECT_EQ(cells.stream_offset.load(), 0u);
  {
    // The tap holds its own copy of the sender, so after this block only the receiver is gone.
    // Frames meant for it must not move the offset either.
    auto [sender, receiver] = make_frame_tap_channel();
    cells.tap.sender.emplace(sender);
  }
  cells.deliver({frame_of(1), frame_of(2)}, host_ns);
  EXPECT_EQ(cells.stream_offset.load(), 0u);
}

TEST(DeliverCaptureFrames, AFailedWriteIsLatchedOnceAndEveryFrameStillReachesTheTap) {
  tavik::testing::CapturedLog log;
  Cells cells;
  auto buffer = std::make_shared<SharedSampleBuffer>();
  cells.slot.writer.emplace(*WavFrameWriter::create(WriterTarget::shared(buffer), 16000));
  // Finishing first makes each later write fail with a known error.
  ASSERT_TRUE(cells.slot.writer->finish().has_value());
  cells.chunk.index = 1;
  auto [sender, receiver] = make_frame_tap_channel();
  cells.tap.sender.emplace(sender);
  std::uint64_t host_ns = 0;
  cells.deliver({frame_of(1), frame_of(2), frame_of(3)}, host_ns);
  for (int i = 0; i < 3; ++i) {
    CaptureFrame got;
    ASSERT_TRUE(receiver.try_recv(got)) << i;
    EXPECT_FALSE(got.written) << i;
  }
  // Said once, not once per frame, and kept for the recorder.
  std::size_t warnings = 0;
  for (const auto& record : log.records()) warnings += record.level == base::LogLevel::Warn ? 1 : 0;
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(log.records().back().message,
            "frame write failed; no more frames go to this chunk's file: invalid frame: writer closed");
  EXPECT_TRUE(cells.stats.write_failed.load());
  EXPECT_EQ(cells.stats.write_failure(), "invalid frame: writer closed");
  EXPECT_EQ(cells.stats.samples.load(), 0u);
  // The next chunk starts with a clean slate.
  cells.stats.zero();
  EXPECT_FALSE(cells.stats.write_failed.load());
  EXPECT_EQ(cells.stats.write_failure(), "");
}

TEST(CloseWritersOnRotate, FrameBeforeTheSwapGoesToTheOldFileAndAfterToTheNew) {
  tavik::testing::TempDir dir;
  FakeClock clock;
  Cells cells;
  cells.chunk.index = 0;
  cells.slot.writer.emplace(*WavFrameWriter::create(WriterTarget::file(dir / "0.wav"), 16000, clock));
  std::uint64_t host_ns = clock.counter;
  cells.deliver({frame_of(1), frame_of(2)}, host_ns);
  // The swap puts the new writer in the slot, and the chunk index follows. host_ns runs on, so the
  // third frame keeps its time of 40 ms after the start.
  close_writers_on_rotate(cells.slot, *WavFrameWriter::create(WriterTarget::file(dir / "1.wav"), 16000, clock));
  cells.chunk.index = 1;
  cells.deliver({frame_of(3)}, host_ns);
  // Finishing writes out the samples still held in the writer's block; 960 samples are far too few
  // to have filled one.
  close_chunk_writers(cells.slot);
  EXPECT_FALSE(cells.slot.writer.has_value());

  const auto old_file = testing::read_wav(dir / "0.wav");
  const auto new_file = testing::read_wav(dir / "1.wav");
  ASSERT_TRUE(old_file && new_file);
  ASSERT_EQ(old_file->samples.size(), 640u);
  EXPECT_EQ(old_file->samples[639], 2);
  // The new file's writer opened at the same clock time, so the third
  // frame (stamped 40 ms after it) lands at 640 with silence before it.
  ASSERT_EQ(new_file->samples.size(), 960u);
  EXPECT_EQ(new_file->samples[639], 0);
  EXPECT_EQ(new_file->samples[640], 3);
}

// A frame whose capture time lies past where the track stands gets the gap's
// silence in front of it in the file; the tap gets that silence too, as whole
// frames of zeros ahead of the frame (the part of a frame left over goes with
// the next gap), never more than leaves the ring room for the frames after it.
struct TapGapCase {
  const char* name;
  std::size_t ring;
  std::uint64_t gap_samples;
  // The silence the file gets: the gap, or none under 200 ms.
  std::uint64_t filled;
  std::uint64_t silence_frames;
  // Samples too few for a whole frame, kept for the next gap: 8100 - 25 * 320 = 100.
  std::uint64_t owed;
  // Set when the tap gets less silence than the file because the ring is short of room.
  bool warned;
};

class DeliverCaptureGap : public ::testing::TestWithParam<TapGapCase> {};

TEST_P(DeliverCaptureGap, ReachesTheTapAsTheSilenceTheFileGets) {
  const TapGapCase& c = GetParam();
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  tavik::testing::TempDir dir;
  FakeClock clock;
  Cells cells;
  cells.slot.writer.emplace(*WavFrameWriter::create(WriterTarget::file(dir / "mic.wav"), 16000, clock));
  cells.chunk.index = 1;
  auto [sender, receiver] = make_frame_tap_channel(c.ring);
  cells.tap.sender.emplace(sender);

  std::uint64_t host_ns = clock.counter;
  cells.deliver({frame_of(7)}, host_ns);
  // The first call has already moved host_ns to the end of its frame, so only the gap is added.
  // Multiplying first keeps it exact: 8100 samples give 506,250,000 ns.
  host_ns += c.gap_samples * 1'000'000'000ULL / 16000;
  // Nothing has been read yet, so the first frame still takes a slot: 512 - 1 - 64 = 447 frames of
  // silence at most.
  cells.deliver({frame_of(9)}, host_ns);
  EXPECT_EQ(cells.slot.writer->samples_written(), 320 + c.filled + 320) << "the file holds the gap";

  CaptureFrame got;
  ASSERT_TRUE(receiver.try_recv(got));
  EXPECT_EQ(got.samples, frame_of(7));
  for (std::uint64_t i = 0; i < c.silence_frames; ++i) {
    ASSERT_TRUE(receiver.try_recv(got)) << "silence frame " << i;
    EXPECT_FALSE(got.written);
    EXPECT_EQ(got.samples, frame_of(0));
    EXPECT_EQ(got.stream_offset, 320 + i * 320);
  }
  ASSERT_TRUE(receiver.try_recv(got));
  EXPECT_EQ(got.samples, frame_of(9));
  EXPECT_TRUE(got.written);
  EXPECT_EQ(got.chunk_offset, 320 + c.filled);
  // The two offsets part when silence is cut short: after a gap of 160,000 samples the frame lies
  // at 160,320 in the file but at 320 + 447 * 320 = 143,360 in the tap's stream.
  EXPECT_EQ(got.stream_offset, 320 + c.silence_frames * 320);
  EXPECT_FALSE(receiver.try_recv(got));
  // Silence cut for lack of room is not owed; just the rest below one frame is carried over.
  EXPECT_EQ(cells.tap.silence_owed, c.owed);
  EXPECT_EQ(receiver.dropped_full(), 0u);
  EXPECT_EQ(!log.records().empty(), c.warned);
}

// The gaps last 500, 506.25, 10,000 and 187.5 ms. The last is under the 200 ms limit, so neither
// file nor tap gets silence and nothing is owed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeliverCaptureGap,
    ::testing::Values(TapGapCase{"HalfASecond", 512, 8000, 8000, 25, 0, false},
                      TapGapCase{"APartFrameIsOwed", 512, 8100, 8100, 25, 100, false},
                      // Room for 511 frames, 64 of them kept for what follows.
                      TapGapCase{"LongerThanTheRingHasRoomFor", 512, 160000, 160000, 447, 0, true},
                      // Under 200 ms the file takes the frame where the track stands.
                      TapGapCase{"TooShortToFill", 512, 3000, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::audio_engine
