/*
 * Feeds hand-made device packets to CapturePacketProcessor and checks the 320-sample frames, the
 * counters and the log lines that result. Packets enter through Rig::packet and leave through the
 * frame tap, which Rig::frames empties on the same thread, so no test has to wait. Time is made
 * up: each test picks the device positions, capture times or idle instants itself, so the speed of
 * the machine plays no part. Tests that read log lines create the CapturedLog before the rig, so
 * that logging is captured from the processor's construction on.
 */
#include <gtest/gtest.h>

#include "tavik/audio_engine/capture_packets.h"
#include "tavik/testing/captured_log.h"

namespace tavik::audio_engine {
namespace {

using namespace std::chrono_literals;
using Instant = CapturePacketProcessor::Instant;

// A 16 kHz mono stream (so the resampler passes samples straight through)
// whose frames land in a tap the test reads.
struct Rig {
  // Members are initialised in the order they are declared: rx attaches to cells, and processor
  // takes cells and t0, so both must stay above them. The cells are shared pointers, so a flag set
  // through this struct is the one the processor reads.
  TrackCells cells{std::make_shared<TrackWriterSlot>(), std::make_shared<FrameTap>(),
                   std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<ChunkCell>(),
                   std::make_shared<TrackChunkStats>(), std::make_shared<std::atomic<bool>>(false)};
  FrameTapReceiver rx;
  Instant t0 = Instant{} + 1000s;
  CapturePacketProcessor processor;
  std::vector<float> ones = std::vector<float>(320, 0.5F);

  explicit Rig(const char* kind = "mic", std::uint32_t rate = 16000)
      : rx(attach(cells)), processor(kind, rate, 1, SampleType::F32, cells, t0) {}

  // Leaves the sending end in the tap and returns the receiving end. A structured binding is not
  // moved implicitly on return, hence the std::move.
  static FrameTapReceiver attach(TrackCells& cells) {
    auto [tx, rx] = make_frame_tap_channel(4096);
    cells.frame_tap->sender.emplace(tx);
    return std::move(rx);
  }

  // The default 320 frames last 20 ms at 16 kHz. The sample buffer grows first, so that data
  // covers the whole packet. The processing instant stays at t0 + 1s; only devpos and capture_ns
  // tell the processor that time has passed, and a capture_ns of 0 means the packet has no time.
  void packet(std::uint64_t devpos, std::uint64_t capture_ns, std::uint32_t frames = 320, bool silent = false) {
    if (ones.size() < frames) ones.resize(frames, 0.5F);
    CapturePacket p;
    p.data = ones.data();
    p.frames = frames;
    p.silent = silent;
    p.device_position = devpos;
    p.capture_ns = capture_ns;
    processor.process(p, t0 + 1s);
  }

  // Empties the tap, so a second call returns only what was delivered since the first.
  std::vector<CaptureFrame> frames() {
    std::vector<CaptureFrame> out;
    CaptureFrame f;
    while (rx.try_recv(f)) out.push_back(f);
    return out;
  }
};

constexpr std::uint64_t MS = 1'000'000;

// The untimed packet is still delivered, with host_ns 0, and its 320 samples count towards
// stream_offset; that is why the third frame starts at 640.
TEST(CapturePackets, StampsAnchorOnTheFirstTimedPacketAndStepBy20ms) {
  Rig rig;
  rig.packet(0, 0);               // no time yet
  rig.packet(320, 5000 * MS);     // anchors
  rig.packet(640, 5020 * MS);
  auto frames = rig.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].host_ns, 0u);
  EXPECT_EQ(frames[1].host_ns, 5000 * MS);
  EXPECT_EQ(frames[2].host_ns, 5020 * MS);
  EXPECT_EQ(frames[2].stream_offset, 640u);
  EXPECT_EQ(frames[1].samples[0], float_to_i16(0.5F));
}

TEST(CapturePackets, AMutedTrackDeliversZerosUntilUnmutedWithoutLosingFrames) {
  Rig rig;
  rig.packet(0, 5000 * MS);
  // The flag is set between packets, so each 320-sample frame is wholly heard or wholly zero.
  // Muted frames keep their place and their time.
  rig.cells.mute->store(true);
  rig.packet(320, 5020 * MS);
  rig.packet(640, 5040 * MS);
  rig.cells.mute->store(false);
  rig.packet(960, 5060 * MS);
  auto frames = rig.frames();
  ASSERT_EQ(frames.size(), 4u);
  const std::int16_t heard = float_to_i16(0.5F);
  const std::vector<std::int16_t> expected = {heard, 0, 0, heard};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    for (const std::int16_t sample : frames[i].samples) ASSERT_EQ(sample, expected[i]) << "frame " << i;
    EXPECT_EQ(frames[i].host_ns, 5000 * MS + i * 20 * MS) << "the timeline runs on through the mute";
  }
}

struct GapCase {
  const char* name;
  std::uint64_t gap_frames;       // position jump past the expected one
  std::uint64_t clock_ms;         // capture-clock time between the packets
  bool timestamp_error;           // the later packet has no time
  std::uint64_t filled;           // frames of silence expected
  std::uint64_t jumps;
};

class CapturePacketGaps : public ::testing::TestWithParam<GapCase> {};

// The first packet covers positions 0 to 319, so 320 is expected next. Its own 20 ms are part of
// clock_ms: "lost" has 120 - 20 = 100 ms left, the full length of 1600 frames, while "jump" has 20
// - 20 = 0 ms left and counts as a jump.
TEST_P(CapturePacketGaps, LostDeviceTimeIsFilledOnlyWhenTheClockAgrees) {
  const GapCase& c = GetParam();
  Rig rig("system");
  rig.packet(0, 1000 * MS);
  const std::uint64_t devpos = 320 + c.gap_frames;
  rig.packet(devpos, c.timestamp_error ? 0 : 1000 * MS + c.clock_ms * MS);
  EXPECT_EQ(rig.processor.filled_frames(), c.filled);
  EXPECT_EQ(rig.processor.jumps(), c.jumps);
  const auto frames = rig.frames();
  // Both packets plus the silence, in whole frames.
  EXPECT_EQ(frames.size(), 2 + c.filled / 320);
  // A fill of 1600 gives 5 silent frames between the two packets, 7 in all. The filled gaps are
  // multiples of 320, so the silence ends on a frame boundary and the last frame holds only real
  // samples.
  if (c.filled > 0) {
    EXPECT_EQ(frames[1].samples[0], 0);
    EXPECT_EQ(frames.back().samples[0], float_to_i16(0.5F));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapturePacketGaps,
    ::testing::Values(
        // 100 ms lost and 120 ms passed: filled.
        GapCase{"lost", 1600, 120, false, 1600, 0},
        // 100 ms jump while only 20 ms passed: a counting fault, not filled.
        GapCase{"jump", 1600, 20, false, 0, 1},
        // Exactly three quarters of the gap on the clock counts as lost.
        GapCase{"three_quarters", 1600, 20 + 75, false, 1600, 0},
        // Without a time the gap is always taken as lost.
        GapCase{"no_time", 1600, 0, true, 1600, 0},
        // Exactly 30 s is filled; one frame more is only logged.
        GapCase{"cap", 30 * 16000, 30'020, false, 30 * 16000, 0},
        GapCase{"over_cap", 30 * 16000 + 1, 30'020, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// After the first packet the expected position is 320. The repeated position 0 adds another 320
// without a check, so the packet at 640 shows neither a gap nor a jump.
TEST(CapturePackets, APacketAtTheSamePositionOnlyGrowsTheExpectedPosition) {
  Rig rig;
  rig.packet(0, 1000 * MS);
  rig.packet(0, 1020 * MS);    // same position as before: not checked
  rig.packet(640, 1040 * MS);  // exactly where the two packets end
  EXPECT_EQ(rig.processor.filled_frames(), 0u);
  EXPECT_EQ(rig.processor.jumps(), 0u);
  EXPECT_EQ(rig.frames().size(), 3u);
}

// 23 packets have 22 gaps between them, each of 160 frames or 10 ms, which makes the 0.22s of the
// summary. The clock advances 30 ms a packet, 20 for its samples and 10 for the loss, so each gap
// agrees with the clock and is filled.
TEST(CapturePackets, OnlyTheFirstTwentyFillsAreLoggedThenASummaryAtTheEnd) {
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  Rig rig("system");
  std::uint64_t devpos = 0;
  std::uint64_t t = 1000 * MS;
  for (int i = 0; i < 23; ++i) {
    rig.packet(devpos, t);
    devpos += 320 + 160;  // 10 ms lost before every next packet
    t += 30 * MS;
  }
  rig.processor.finish();
  EXPECT_EQ(rig.processor.fills(), 22u);
  int filled_lines = 0;
  bool summary = false;
  for (const auto& r : log.records()) {
    // The comparison yields 0 or 1, so the sum counts matching lines. It must stop at 20 although
    // 22 gaps were filled.
    filled_lines += r.message.find("filled with silence (discontinuity flag: false") != std::string::npos;
    summary |= r.message == "WASAPI system capture: 22 device-position gaps filled with 0.22s of silence this stream";
  }
  EXPECT_EQ(filled_lines, 20);
  EXPECT_TRUE(summary);
}

TEST(CapturePackets, SilentPacketsGiveZerosAndALongRunIsLoggedOnce) {
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  Rig rig;
  std::uint64_t devpos = 0;
  // One frame at 16 kHz lasts 62,500 ns, so capture time keeps step with position and no gap
  // arises. The buffer holds 0.5 throughout; the zeros come from the silent flag alone. 60 packets
  // of 20 ms make the 1.2s in the log line.
  for (int i = 0; i < 60; ++i, devpos += 320) rig.packet(devpos, 1000 * MS + devpos * 62'500, 320, true);
  rig.packet(devpos, 1000 * MS + devpos * 62'500);
  const auto frames = rig.frames();
  ASSERT_EQ(frames.size(), 61u);
  EXPECT_EQ(frames[0].samples[100], 0);
  EXPECT_NE(frames[60].samples[100], 0);
  int lines = 0;
  for (const auto& r : log.records()) lines += r.message == "WASAPI mic capture: 1.2s of SILENT-flagged packets";
  EXPECT_EQ(lines, 1);
}

// No packet arrives at all. The start warning is due at 7 s, not at 5, and must not return at 8.
// The 30 s warning comes at 31 and at 62; at 45 only 14 s have passed since the last one.
TEST(CapturePackets, StallWarningsComeOnceAtSixSecondsAndEveryThirtySeconds) {
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  Rig rig("system");
  rig.processor.idle_turn(rig.t0 + 5s);
  rig.processor.idle_turn(rig.t0 + 7s);
  rig.processor.idle_turn(rig.t0 + 8s);
  rig.processor.idle_turn(rig.t0 + 31s);
  rig.processor.idle_turn(rig.t0 + 45s);
  rig.processor.idle_turn(rig.t0 + 62s);
  int first = 0;
  int stalls = 0;
  for (const auto& r : log.records()) {
    first += r.message == "WASAPI system capture: no frames within 6s of start — proceeding (delayed/contended)";
    stalls += r.message == "WASAPI capture: 30 s without data; continuing";
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(stalls, 2);
}

TEST(CapturePackets, FinishFlushesTheResamplersLastSamples) {
  Rig rig("mic", 48000);
  // 1000 samples at 48 kHz correspond to about 333 at 16 kHz, more than one frame of 320. Still
  // nothing comes out before finish(), because the resampler holds part of its input back.
  rig.packet(0, 1000 * MS, 1000);  // 1000 samples at 48 kHz: not yet a whole 16 kHz frame
  EXPECT_TRUE(rig.frames().empty());
  rig.processor.finish();
  EXPECT_FALSE(rig.frames().empty());
}

// The left channel is at full scale and the right at zero, so the mean is about 0.5; taking one
// channel or the sum would miss it. The packet counts 320 frames while the buffer holds 640
// values. The null mute cell shows that a track can do without one.
TEST(CapturePackets, StereoIsAveragedToMono) {
  TrackCells cells{std::make_shared<TrackWriterSlot>(), std::make_shared<FrameTap>(),
                   std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<ChunkCell>(),
                   std::make_shared<TrackChunkStats>(), nullptr};
  auto rx = Rig::attach(cells);
  CapturePacketProcessor processor("mic", 16000, 2, SampleType::I16, cells, Instant{});
  std::vector<std::int16_t> interleaved;
  for (int i = 0; i < 320; ++i) {
    interleaved.push_back(32767);
    interleaved.push_back(0);
  }
  CapturePacket p;
  p.data = interleaved.data();
  p.frames = 320;
  processor.process(p, Instant{} + 1s);
  CaptureFrame f;
  ASSERT_TRUE(rx.try_recv(f));
  EXPECT_EQ(f.samples[10], float_to_i16(0.5F));
}

}  // namespace
}  // namespace tavik::audio_engine
