/*
 * Feeds the live echo stage 20 ms blocks on a clock that the tests move by hand, and checks what
 * comes out sample by sample or by energy. EchoRun owns the stage with its shared inputs and
 * collects the output; flight recorder lines are read back after the sink has closed. Positions
 * count 16 kHz samples from the start of a stream, and a microphone position plus the total offset
 * gives the far position of its reference. The echo task, which runs in real time, the probe
 * history, the ring and the system anchor are tested apart from EchoRun.
 */
#include "tavik/live_pipeline/live_echo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "echo_fixture.h"
#include "live_runtime.h"
#include "tavik/audio_engine/wav_reader.h"
#include "tavik/denoise/echo_canceller.h"
#include "tavik/json/json.h"
#include "tavik/recorder_services/flight_recorder.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/session_store/session_files.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::live_pipeline {
namespace {

using denoise::testing::echo_fixture;
using denoise::testing::energy_db;
using namespace std::chrono_literals;

// Not 0, so that the stamp of position 0 still differs from the 0 that marks an unstamped frame.
constexpr std::uint64_t HOST_BASE_NS = 5'000'000'000;

// The stamp is the capture time of the frame's first sample: position 320 gives the base plus
// 20,000,000 ns. Samples beyond the frame's size are dropped, and a shorter span leaves the rest
// of the frame as it was constructed.
TapFrame frame_at(std::span<const std::int16_t> samples, std::uint64_t position, bool stamped = true) {
  TapFrame frame;
  std::copy_n(samples.begin(), std::min(samples.size(), frame.samples.size()), frame.samples.begin());
  frame.stream_offset = position;
  frame.host_ns = stamped ? HOST_BASE_NS + position * 1'000'000'000 / 16000 : 0;
  return frame;
}

// A microphone frame that the recorder wrote into a chunk.
TapFrame chunk_frame(std::span<const std::int16_t> samples, std::uint64_t position, std::uint32_t chunk,
                     std::uint64_t chunk_offset) {
  // position counts along the whole microphone stream, chunk_offset within the chunk's file; the
  // two part at the first rotation.
  TapFrame frame = frame_at(samples, position);
  frame.written = true;
  frame.chunk_index = chunk;
  frame.chunk_offset = chunk_offset;
  return frame;
}

// The far end as a source whose clock runs `ppm` fast: sample q of it is
// the played signal at q / (1 + ppm·1e-6), linearly interpolated.
std::vector<std::int16_t> drifted(const std::vector<std::int16_t>& played, double ppm) {
  const double ratio = 1.0 + ppm * 1e-6;
  // At 100 ppm the ratio is 1.0001, so 16000 played samples become 16001.
  std::vector<std::int16_t> out(static_cast<std::size_t>(static_cast<double>(played.size()) * ratio));
  for (std::size_t q = 0; q < out.size(); ++q) {
    const double at = static_cast<double>(q) / ratio;
    const auto i = static_cast<std::size_t>(at);
    const double fraction = at - static_cast<double>(i);
    // Near the end i + 1 can pass the last sample, which is then repeated. An empty input gives an
    // empty output and does not get here, so size() - 1 cannot wrap.
    const double a = played[std::min(i, played.size() - 1)];
    const double b = played[std::min(i + 1, played.size() - 1)];
    out[q] = static_cast<std::int16_t>(std::lround(a + (b - a) * fraction));
  }
  return out;
}

// The records of a flight recorder's file, once its sink is gone.
std::vector<json::Value> flight_records(const std::filesystem::path& folder) {
  std::vector<json::Value> records;
  auto lines = session_store::read_session_file_lines(folder / recorder_services::FLIGHT_RECORDER_FILE);
  EXPECT_TRUE(lines);
  // A file that can't be read gives an empty list after the failure is noted, so the callers' size
  // checks stop the test.
  if (!lines) return records;
  for (const std::string& line : *lines) {
    auto value = json::parse(line);
    EXPECT_TRUE(value) << line;
    if (value) records.push_back(std::move(*value));
  }
  return records;
}

// Any JSON number as a double.
double number(const json::Value* value) {
  // Whole numbers are held as UInt or Int and need their own accessors; the rest is read as a
  // float. The pointer must not be null.
  switch (value->type()) {
    case json::ValueType::UInt: return static_cast<double>(value->as_u64());
    case json::ValueType::Int: return static_cast<double>(value->as_i64());
    default: return value->as_f64();
  }
}

std::vector<const json::Value*> of_kind(const std::vector<json::Value>& records, std::string_view kind) {
  // The result points into records, which must therefore outlive it and stay unchanged.
  std::vector<const json::Value*> out;
  for (const json::Value& record : records) {
    if (record.find("kind")->as_string() == kind) out.push_back(&record);
  }
  return out;
}

// The echo stage fed like the live pipeline feeds it: per 20 ms the far
// end's block, then the microphone's, then a pump; the clock follows the
// microphone audio.
struct EchoRun {
  explicit EchoRun(bool speakers = true, CancellerFactory factory = {},
                   const std::function<void(LiveEchoInputs&)>& more = {}) {
    auto [notice_sender, notice_receiver] = audio_engine::make_channel<recorder::AudioNotice>();
    notices = std::move(notice_receiver);
    LiveEchoInputs in;
    in.speakers = std::make_shared<std::atomic<bool>>(speakers);
    in.voice_processed = std::make_shared<std::atomic<bool>>(false);
    in.levels = levels;
    in.env_min = std::make_shared<std::atomic<float>>(0.02F);
    in.notices = std::move(notice_sender);
    in.origin = origin;
    // Captures this, so an EchoRun must not be moved once built. Time starts at 0 and moves with
    // clock_ms, however fast the test itself runs.
    in.clock = [this] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(clock_ms); };
    in.make_canceller = std::move(factory);
    // Runs after the defaults are set and before the stage takes them, so a test can replace an
    // input or add one, such as the live file's writer.
    if (more) more(in);
    echo = std::make_unique<LiveEcho>(std::move(in));
  }

  // One 20 ms step; `far` may be absent (the far end not arriving).
  void step(std::span<const std::int16_t> mic, std::optional<std::span<const std::int16_t>> far) {
    if (far) echo->on_far(frame_at(*far, far_position));
    // Moves on even when no block came: the missing 20 ms are lost, not delayed, and a later far
    // block lies level with the microphone again.
    far_position += 320;
    echo->on_mic(frame_at(mic, mic_position));
    mic_position += 320;
    clock_ms += 20;
    // The pump may hand out nothing while audio waits for the far end, so out can be shorter than
    // the microphone audio fed so far.
    if (auto batch = echo->pump()) out.insert(out.end(), batch->samples.begin(), batch->samples.end());
  }

  void run(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>* far) {
    // A tail of fewer than 320 samples is left out. A far signal must be at least as long as mic,
    // since it is read at mic's offsets.
    for (std::size_t at = 0; at + 320 <= mic.size(); at += 320) {
      const std::span<const std::int16_t> m(mic.data() + at, 320);
      if (far) {
        step(m, std::span<const std::int16_t>(far->data() + at, 320));
      } else {
        step(m, std::nullopt);
      }
    }
  }

  // The far end from a source whose clock runs `ppm` fast (its blocks
  // come as that clock fills them, stamped with their true capture time;
  // unstamped with `far_stamped` false).
  void run_drifting(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& played, double ppm,
                    bool far_stamped) {
    const double ratio = 1.0 + ppm * 1e-6;
    const std::vector<std::int16_t> far = drifted(played, ppm);
    for (std::size_t at = 0; at + 320 <= mic.size(); at += 320) {
      // The far samples that exist by the end of this microphone block. At 100 ppm, 320000
      // microphone samples go with 320032 far samples, so the surplus builds up slowly and a whole
      // extra block takes 200 s.
      const auto far_due = static_cast<std::uint64_t>(static_cast<double>(at + 320) * ratio);
      while (far_position + 320 <= far_due && far_position + 320 <= far.size()) {
        TapFrame block = frame_at(std::span<const std::int16_t>(far.data() + far_position, 320), far_position, false);
        if (far_stamped) {
          // Not left to frame_at, which would stamp at exactly 16000 samples a second. At 100 ppm
          // far position 320000 was captured 19.998 s after the base, not 20 s; this difference is
          // what shows the drift.
          block.host_ns =
              HOST_BASE_NS + static_cast<std::uint64_t>(static_cast<double>(far_position) * 1e9 / (16000.0 * ratio));
        }
        echo->on_far(block);
        far_position += 320;
      }
      echo->on_mic(frame_at(std::span<const std::int16_t>(mic.data() + at, 320), mic_position));
      mic_position += 320;
      clock_ms += 20;
      if (auto batch = echo->pump()) out.insert(out.end(), batch->samples.begin(), batch->samples.end());
    }
  }

  std::vector<recorder::AudioNotice> taken_notices() {
    std::vector<recorder::AudioNotice> all;
    while (auto n = notices.try_recv()) all.push_back(*n);
    return all;
  }

  std::shared_ptr<LevelHistory> levels = std::make_shared<LevelHistory>();
  std::shared_ptr<MicTimeOrigin> origin = std::make_shared<MicTimeOrigin>();
  recorder::AudioNoticeReceiver notices;
  std::unique_ptr<LiveEcho> echo;
  std::uint64_t mic_position = 0;
  std::uint64_t far_position = 0;
  std::int64_t clock_ms = 0;
  std::vector<std::int16_t> out;
};

struct EchoCase {
  int delay_ms;
  double drift_ppm;
  // Matters for a drifting far end alone: without drift, EchoRun::run stamps the far blocks in any
  // case.
  bool far_stamped;
};

class EchoDelay : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoDelay, ReducesTheEchoByTenDecibelsOnceConverged) {
  const EchoCase c = GetParam();
  const auto& fixture = echo_fixture(c.delay_ms);
  EchoRun run;
  if (c.drift_ppm == 0) {
    run.run(fixture.mic, &fixture.system);
  } else {
    run.run_drifting(fixture.mic, fixture.system, c.drift_ppm, c.far_stamped);
  }
  ASSERT_GE(run.out.size(), 20U * 16000U);
  EXPECT_TRUE(run.echo->engaged());
  // 14 … 20 s: the far voice alone, well after convergence.
  const double before = energy_db(fixture.mic, 15.0, 20.0);
  // Output sample 0 belongs to microphone sample 0, so the same seconds can be compared in both
  // signals.
  const double after = energy_db(run.out, 15.0, 20.0);
  EXPECT_LE(after, before - 10.0) << "before " << before << " dB, after " << after << " dB";

  // The near voice stays (10 … 14 s).
  EXPECT_GT(energy_db(run.out, 10.5, 13.5), energy_db(fixture.mic, 10.5, 13.5) - 6.0);

  // Lined up: the reference the canceller gets for microphone position p
  // starts at far position p + total offset; the echo's far audio lies at
  // echo_at from p (drifting with the far clock). Within the probes' reach
  // (250 ms) they put the reference 20 ms ahead of its echo; a longer echo
  // path is left to the canceller's own delay search, with the reference
  // ahead by the whole delay.
  const double ratio = 1.0 + c.drift_ppm * 1e-6;
  const double p = static_cast<double>(run.mic_position);
  // For a delay of 120 ms without drift this is -1920. With 100 ppm and p at 320000 it is (318080
  // * 1.0001) - 320000, about -1888: the fast far clock has moved the match by 32 samples.
  const double echo_at = (p - c.delay_ms * 16.0) * ratio - p;
  const double lead = static_cast<double>(run.echo->total_offset()) - echo_at;
  if (c.delay_ms < 200) {
    // 320 samples are the 20 ms of lead; 48 samples allow an error of 3 ms. The delays of 20 and
    // 120 ms take this branch.
    EXPECT_NEAR(lead, 320.0, 48.0);
  } else {
    EXPECT_GE(lead, 0.0);
    // For 400 ms the lead may be anything from 0 to 6720 samples: the whole delay plus 20 ms.
    EXPECT_LE(lead, c.delay_ms * 16.0 + 320.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoDelay,
                         ::testing::Values(EchoCase{20, 0, true}, EchoCase{120, 0, true}, EchoCase{400, 0, true},
                                           EchoCase{20, 100, true}, EchoCase{120, 100, true},
                                           EchoCase{120, 100, false}),
                         [](const auto& info) {
                           // Test names must be unique within the suite, and two cases share 120
                           // ms and 100 ppm; the suffix tells them apart.
                           return std::to_string(info.param.delay_ms) + "ms_" +
                                  std::to_string(static_cast<int>(info.param.drift_ppm)) + "ppm" +
                                  (info.param.far_stamped ? "" : "_unstamped");
                         });

TEST(LiveEcho, ASilentReferenceBypassesAfterOneSecond) {
  const auto& fixture = echo_fixture(120);
  EchoRun run;
  // Two seconds of live reference, then zeros arriving for two seconds.
  std::vector<std::int16_t> far(fixture.system.begin(), fixture.system.begin() + 4 * 16000);
  // The zeros still arrive as blocks. The far end is thus silent rather than missing, which is why
  // no underruns and no notices are expected below.
  std::fill(far.begin() + 2 * 16000, far.end(), std::int16_t{0});
  const std::vector<std::int16_t> mic(fixture.mic.begin(), fixture.mic.begin() + 4 * 16000);
  run.run(mic, &far);
  EXPECT_FALSE(run.echo->engaged());
  EXPECT_EQ(run.echo->underruns(), 0U);
  EXPECT_TRUE(run.taken_notices().empty());
  // The last second passes through untouched.
  const std::size_t from = 3 * 16000 + 3200;
  // The compared part runs from 3.2 to 3.4 s. The reference is silent from 2 s on, so the bypass
  // is due at about 3 s and has 200 ms to settle.
  ASSERT_GE(run.out.size(), from + 3200);
  EXPECT_TRUE(std::equal(run.out.begin() + from, run.out.begin() + from + 3200, mic.begin() + from));
}

TEST(LiveEcho, AFarEndMissingForThirtySecondsIsReportedAndItsReturnToo) {
  const auto& fixture = echo_fixture(120);
  EchoRun run;
  std::vector<std::int16_t> quiet(320, 100);
  std::span<const std::int16_t> block(fixture.system.data(), 320);
  run.step(quiet, block);                                        // the far end was seen once
  for (int i = 0; i < 1450; ++i) run.step(quiet, std::nullopt);  // 29 s
  EXPECT_TRUE(run.taken_notices().empty());
  // With the first block and the 1450 before, these 100 steps reach 31.02 s.
  for (int i = 0; i < 100; ++i) run.step(quiet, std::nullopt);  // past 30 s
  // Comparing the whole list also shows that the loss is reported once, not again with each later
  // block.
  EXPECT_EQ(run.taken_notices(), (std::vector<recorder::AudioNotice>{recorder::audio_notices::SystemAudioLost{}}));
  // Underruns are counted per 160-sample frame, 100 a second, so 31 s without a far end can give
  // up to 3100; the bound is a loose one.
  EXPECT_GT(run.echo->underruns(), 1500U);
  // The far end is back (it continues where the microphone is now).
  run.far_position = run.mic_position;
  // Five far blocks arrive, yet one notice of the return is expected.
  for (int i = 0; i < 5; ++i) run.step(quiet, block);
  EXPECT_EQ(run.taken_notices(), (std::vector<recorder::AudioNotice>{recorder::audio_notices::SystemAudioRecovered{}}));
}

TEST(LiveEcho, WithoutACancellerTheMicrophonePassesThroughRaw) {
  tavik::testing::CapturedLog log;
  const auto& fixture = echo_fixture(120);
  // Stands in for a canceller that can't be created; the text in the error has to turn up in the
  // warning checked below.
  EchoRun run(true, [] { return std::expected<denoise::EchoCanceller, std::string>(std::unexpected("no webrtc")); });
  const std::vector<std::int16_t> mic(fixture.mic.begin(), fixture.mic.begin() + 2 * 16000);
  const std::vector<std::int16_t> far(fixture.system.begin(), fixture.system.begin() + 2 * 16000);
  run.run(mic, &far);
  // Equal sizes show that no microphone audio is still held back at the end.
  ASSERT_EQ(run.out.size(), mic.size());
  EXPECT_EQ(run.out, mic);
  EXPECT_FALSE(run.echo->has_canceller());
  bool warned = false;
  for (const auto& r : log.records())
    warned |= r.message == "live AEC: canceller init failed (no webrtc) \u2014 live mic feed stays raw";
  EXPECT_TRUE(warned);
}

TEST(LiveEcho, NotArmedWithoutSpeakersAndTheMicStreamResyncsAfterAJump) {
  tavik::testing::CapturedLog log;
  const auto& fixture = echo_fixture(120);
  EchoRun run(false);
  const std::vector<std::int16_t> mic(fixture.mic.begin(), fixture.mic.begin() + 16000);
  run.run(mic, &fixture.system);
  EXPECT_FALSE(run.echo->armed());
  EXPECT_TRUE(std::equal(mic.begin(), mic.end(), run.out.begin()));
  // Behind queued audio, a gap of exactly 32000 samples is bridged with
  // zeros; 32001 resyncs.
  const std::span<const std::int16_t> block(mic.data(), 320);
  // No pump runs from here on, so queued() shows exactly what on_mic kept.
  run.echo->on_mic(frame_at(block, 100000));
  run.echo->on_mic(frame_at(block, 100000 + 320 + 32000));
  // The block before the gap, the zeros for the gap and the block after it: 32640 samples.
  EXPECT_EQ(run.echo->queued(), 320U + 32000U + 320U);
  run.echo->on_mic(frame_at(block, 100000 + 320 + 32000 + 320 + 32001));
  // The resync dropped the 32640 samples queued before; the new block alone is left.
  EXPECT_EQ(run.echo->queued(), 320U);
  bool resynced = false;
  for (const auto& r : log.records())
    resynced |= r.message == "live AEC: mic stream jumped 32001 samples \u2014 resynced";
  EXPECT_TRUE(resynced);
  // The first stamped microphone block set the time origin.
  EXPECT_EQ(run.origin->get(), HOST_BASE_NS);
}

TEST(LiveEcho, HoldsAtMostNinetyMillisecondsAndOnlyForAFarEndUnderASecondBehind) {
  EchoRun run;
  const std::vector<std::int16_t> block(320, 500);
  // The far end has delivered [0, 320) and lags from there.
  run.echo->on_far(frame_at(block, 0));
  run.echo->on_mic(frame_at(block, 0));
  // These 320 samples have their reference and leave at once, so the waiting below starts from an
  // empty queue.
  ASSERT_TRUE(run.echo->pump());
  std::uint64_t mic = 320;
  // Sends microphone audio alone; the far end stays at 320, so its lag grows by 20 ms with each
  // call.
  const auto feed = [&] {
    run.echo->on_mic(frame_at(block, mic));
    mic += 320;
    return run.echo->pump();
  };
  // Up to 1440 samples (90 ms) wait for the far end.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(feed());
  EXPECT_EQ(run.echo->queued(), 1280U);
  // 1600 queued: exactly one frame goes, then the pump waits again.
  const auto one = feed();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->samples.size(), 160U);
  EXPECT_EQ(run.echo->queued(), 1440U);
  // Once the far end is more than a second behind, nothing waits for it.
  while (mic < 320 + 16000 + 1600) (void)feed();
  // The pump works in whole frames of 160 samples, so less than one frame may remain.
  EXPECT_LT(run.echo->queued(), 160U);
}

TEST(LiveEcho, WithoutAnyFarEndNothingWaitsAndOnlyAnArmedCancellerCountsUnderruns) {
  const auto& fixture = echo_fixture(120);
  const std::vector<std::int16_t> mic(fixture.mic.begin(), fixture.mic.begin() + 2 * 16000);
  for (const bool speakers : {true, false}) {
    tavik::testing::CapturedLog log(base::LogLevel::Warn);
    EchoRun run(speakers);
    run.run(mic, nullptr);
    // Equality over the full length means that no sample was held back, in contrast to a far end
    // that was seen and then lags.
    EXPECT_EQ(run.out, mic);
    EXPECT_EQ(run.echo->armed(), speakers);
    // Two seconds are 32000 samples, or 200 frames of 160, and each lacks its reference.
    EXPECT_EQ(run.echo->underruns(), speakers ? 200U : 0U);
    EXPECT_TRUE(run.taken_notices().empty());
    EXPECT_TRUE(log.records().empty());
  }
}

TEST(LiveEcho, TheOperatingSystemsVoiceProcessingDisarmsTheCanceller) {
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  const auto& fixture = echo_fixture(120);
  auto voice_processed = std::make_shared<std::atomic<bool>>(false);
  // Replaces the flag made by EchoRun with one the test holds, so that it can be switched while
  // the stage runs.
  EchoRun run(true, {}, [&](LiveEchoInputs& in) { in.voice_processed = voice_processed; });
  const auto half = [&](std::size_t from_s, std::size_t to_s, const std::vector<std::int16_t>& track) {
    return std::vector<std::int16_t>(track.begin() + from_s * 16000, track.begin() + to_s * 16000);
  };
  const auto mic = half(0, 4, fixture.mic);
  const auto far = half(0, 4, fixture.system);
  run.run(mic, &far);
  EXPECT_TRUE(run.echo->engaged());
  voice_processed->store(true);
  // Drops the cancelled output, so that what is compared below was produced after the switch.
  run.out.clear();
  const auto mic2 = half(4, 6, fixture.mic);
  const auto far2 = half(4, 6, fixture.system);
  run.run(mic2, &far2);
  EXPECT_FALSE(run.echo->armed());
  // Disarmed, the microphone passes unchanged (up to what is still queued).
  const auto queued = static_cast<std::ptrdiff_t>(run.echo->queued());
  ASSERT_GE(run.out.size(), 16000U);
  // The output stops short of the microphone by the queued samples. Both ranges are therefore
  // lined up at their ends, the one in mic2 moved back by that amount, and the last second is
  // compared.
  EXPECT_TRUE(std::equal(run.out.end() - 16000, run.out.end(), mic2.end() - queued - 16000));
  voice_processed->store(false);
  // The same audio again, but at positions that go on from before, so the stream has no jump.
  run.run(mic2, &far2);
  EXPECT_TRUE(run.echo->armed());
  std::size_t armed_lines = 0;
  for (const auto& r : log.records()) armed_lines += r.message.starts_with("live AEC: armed");
  // One line for the start and one for arming again after the voice processing ended.
  EXPECT_EQ(armed_lines, 2U);
}

TEST(LiveEcho, TheRecognitionGainFollowsTheEnvelopeOfEachBatch) {
  EchoRun run(false);
  // A constant level of 1638 / 32768, just under 0.05. With the gain of 3 expected below it gives
  // the 0.15 looked for in the level history.
  std::vector<std::int16_t> steady(320, static_cast<std::int16_t>(0.05 * 32768));
  std::optional<LiveFrame> last;
  for (int i = 0; i < 300; ++i) {
    run.echo->on_mic(frame_at(steady, run.mic_position));
    run.mic_position += 320;
    // Keeps the latest batch that came out. After 300 blocks, 6 s of audio, the slow envelope has
    // settled.
    if (auto batch = run.echo->pump()) last = std::move(batch);
  }
  ASSERT_TRUE(last);
  EXPECT_NEAR(last->gain, 3.0F, 0.05F);
  // The level history holds the gained level.
  EXPECT_NEAR(run.levels->snapshot().back().level, 0.15F, 0.01F);
  // A faint batch (peak 0.001) moves nothing and is not lifted.
  std::vector<std::int16_t> faint(320, static_cast<std::int16_t>(0.001 * 32768));
  run.echo->on_mic(frame_at(faint, run.mic_position));
  const auto quiet = run.echo->pump();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->gain, 1.0F);
}

TEST(LiveEcho, AReferenceOutOfItsWindowFor250MillisecondsIsReanchored) {
  // The far end holds [40000, 40320) and carries no capture stamps, so the
  // offset stays 0 until re-anchored: microphone frames before position
  // 8160 find the reference more than 2 s ahead of them.
  struct Case {
    std::uint64_t first_mic;
    bool reanchored;
  };
  // From 4320 to 8160 there are 3840 samples, 24 frames or 240 ms out of the window: one frame too
  // few. From 4160 there are 4000 samples, 25 frames or exactly 250 ms, and the reference is
  // moved.
  for (const Case c : {Case{4320, false}, Case{4160, true}}) {
    tavik::testing::CapturedLog log(base::LogLevel::Info);
    // The canceller is not armed in this run; the reference is re-anchored all the same.
    EchoRun run(false);
    const std::vector<std::int16_t> block(320, 300);
    run.echo->on_far(frame_at(block, 40000, false));
    for (std::uint64_t at = c.first_mic; at < 8800; at += 320) {
      run.echo->on_mic(frame_at(block, at));
      (void)run.echo->pump();
    }
    std::size_t lines = 0;
    for (const auto& r : log.records()) {
      lines += r.message == "live AEC: reference clock re-anchored (offset 0 \u2192 30560 samples)";
    }
    EXPECT_EQ(lines, c.reanchored ? 1U : 0U) << c.first_mic;
    // With the offset at 30560 the held far audio [40000, 40320) serves the microphone positions
    // [9440, 9760), just ahead of the audio fed here.
    EXPECT_EQ(run.echo->total_offset(), c.reanchored ? 30560 : 0) << c.first_mic;
  }
}

TEST(LiveEcho, WritesItsOutputByChunkOffsetAcrossARotationAndAPause) {
  tavik::testing::TempDir session;
  for (const std::uint32_t chunk : {1U, 2U}) {
    std::filesystem::create_directories(session_store::chunk_folder_name(session.path(), chunk));
  }
  const auto& fixture = echo_fixture(120);
  // Not armed (no speakers): the output is the microphone itself, so the
  // files must hold exactly the microphone's samples at their offsets.
  EchoRun run(false, {}, [&](LiveEchoInputs& in) { in.live_aec = std::make_unique<LiveAecWriter>(session.path()); });
  const auto block = [&](std::size_t k) { return std::span<const std::int16_t>(fixture.mic.data() + 320 * k, 320); };
  const auto feed = [&](std::size_t k, std::uint32_t chunk, std::uint64_t chunk_offset) {
    // The stream position runs on across chunks while the chunk offset is set by the caller, as
    // with a recorder that rotates files under one stream.
    run.echo->on_mic(chunk_frame(block(k), run.mic_position, chunk, chunk_offset));
    run.mic_position += 320;
    (void)run.echo->pump();
  };
  // Chunk 1 gets 50 blocks, then the recorder rotates to chunk 2.
  for (std::size_t k = 0; k < 50; ++k) feed(k, 1, 320 * k);
  // Block 50 is at stream position 16000 but at offset 0 of chunk 2, so the offset has to restart.
  for (std::size_t k = 50; k < 80; ++k) feed(k, 2, 320 * (k - 50));
  EXPECT_EQ(run.echo->file_open(), true);
  // Paused: the first tick still sees the frames before it, the second
  // one closes the file.
  run.echo->tick();
  EXPECT_TRUE(run.echo->file_open());
  run.echo->tick();
  EXPECT_FALSE(run.echo->file_open());
  const auto two = LiveAecWriter::chunk_file(session.path(), 2);
  EXPECT_FALSE(sealfile::is_open_for_append(two));
  // Resumed 2 s later in the same chunk: the file is reopened and the gap
  // holds zeros. (The microphone stream jumped too: it resyncs.)
  run.mic_position += 32000;
  // Block 80 goes to offset 9600 + 32000 = 41600: 30 blocks were written before the pause, and the
  // 2 s of the pause count in the chunk as well.
  for (std::size_t k = 80; k < 90; ++k) feed(k, 2, 320 * (k - 50) + 32000);
  // The run is still alive when the files are read, so the last one has to be closed by hand
  // first.
  run.echo->close_file();

  std::vector<std::int16_t> one(fixture.mic.begin(), fixture.mic.begin() + 50 * 320);
  std::vector<std::int16_t> expected_two(fixture.mic.begin() + 50 * 320, fixture.mic.begin() + 80 * 320);
  // Chunk 2 ends up with 9600 samples, 32000 zeros and 3200 samples, 44800 in all.
  expected_two.resize(expected_two.size() + 32000, 0);
  expected_two.insert(expected_two.end(), fixture.mic.begin() + 80 * 320, fixture.mic.begin() + 90 * 320);
  const auto read = [](const std::filesystem::path& path) {
    std::vector<std::int16_t> samples;
    auto reader = audio_engine::open_wav_file(path);
    EXPECT_TRUE(reader);
    while (reader) {
      auto sample = reader->next_i16();
      // A read error ends the loop just as the end of the data does; the samples then missing make
      // the comparison fail.
      if (!sample || !*sample) break;
      samples.push_back(**sample);
    }
    return samples;
  };
  EXPECT_EQ(read(LiveAecWriter::chunk_file(session.path(), 1)), one);
  EXPECT_EQ(read(two), expected_two);
}

TEST(LiveEcho, TellsTheFlightRecorderItsStateEveryFiveSecondsAndEveryProbe) {
  struct Case {
    bool canceller;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    tavik::testing::TempDir session;
    const auto& fixture = echo_fixture(120);
    {
      // Both this handle and the one inside the run must go before the file is read, which the
      // enclosing braces see to.
      auto sink = recorder_services::open_flight_recorder(true, session.path());
      CancellerFactory factory;
      if (!c.canceller) {
        factory = [] { return std::expected<denoise::EchoCanceller, std::string>(std::unexpected("no webrtc")); };
      }
      EchoRun run(true, factory, [&](LiveEchoInputs& in) { in.flight_recorder = sink; });
      const std::vector<std::int16_t> mic(fixture.mic.begin(), fixture.mic.begin() + 12 * 16000);
      run.run(mic, &fixture.system);
    }
    const auto records = flight_records(session.path());
    const auto agc = of_kind(records, "agc");
    const auto clock = of_kind(records, "clock");
    const auto aec = of_kind(records, "aec");
    // The first batch and then every 5 s of audio: 12 s give three.
    ASSERT_EQ(agc.size(), 3U);
    ASSERT_EQ(clock.size(), 3U);
    ASSERT_EQ(aec.size(), 3U);
    EXPECT_EQ(number(agc[1]->find("t_ms")) - number(agc[0]->find("t_ms")), 5000.0);
    EXPECT_EQ(agc[0]->find("track")->as_string(), "mic");
    // Both streams' anchors near the audio clock; on one clock the base
    // offset is nil.
    const double t_ms = number(clock[2]->find("t_ms"));
    // The sample position and the audio clock are one count in two units, 16 samples to the
    // millisecond, so they must match exactly.
    EXPECT_EQ(number(clock[2]->find("mic_sample")), t_ms * 16);
    // The anchor may lie up to 100 ms from the ideal stamp, for example through audio that is
    // still queued.
    EXPECT_NEAR(number(clock[2]->find("mic_ns")), static_cast<double>(HOST_BASE_NS) + t_ms * 1e6, 100e6);
    EXPECT_NEAR(number(clock[2]->find("system_ns")), static_cast<double>(HOST_BASE_NS) + t_ms * 1e6, 100e6);
    EXPECT_NEAR(number(clock[2]->find("base_samples")), 0.0, 1.0);
    const json::Value& last = *aec.back();
    // The speakers are on in both cases, so the missing canceller alone makes the stage inactive.
    EXPECT_EQ(last.find("active")->as_bool(), c.canceller);
    EXPECT_EQ(last.find("engaged")->as_bool(), c.canceller);
    EXPECT_EQ(number(last.find("underrun_frames")), 0.0);
    const auto probes = of_kind(records, "aec_probe");
    if (c.canceller) {
      // AEC3's own figures once it has converged; a probe every 2 s
      // from 2 s on, the first applied once two agree.
      EXPECT_TRUE(last.find("erle_db")->is_number());
      EXPECT_TRUE(last.find("delay_ms")->is_number());
      ASSERT_GE(probes.size(), 4U);
      EXPECT_EQ(number(probes[0]->find("t_ms")), 2000.0);
      bool applied = false;
      for (const json::Value* probe : probes) applied |= probe->find("applied")->as_bool();
      EXPECT_TRUE(applied);
      // The probe gives the place of the echo itself, 120 ms or 1920 samples back, within 1 ms.
      // The 20 ms of lead that EchoDelay checks in the total offset are not part of it.
      EXPECT_NEAR(number(probes.back()->find("offset")), -1920.0, 16.0);
    } else {
      EXPECT_TRUE(last.find("erle_db")->is_null());
      EXPECT_TRUE(last.find("delay_ms")->is_null());
      EXPECT_TRUE(probes.empty());
    }
  }
}

TEST(LiveEchoTask, ClosesTheLiveFileWithinTwoSecondsOfTheMicrophoneStopping) {
  tavik::testing::TempDir session;
  std::filesystem::create_directories(session_store::chunk_folder_name(session.path(), 1));
  const auto path = LiveAecWriter::chunk_file(session.path(), 1);
  auto runtime = *LiveRuntime::start(1);
  auto [mic, mic_receiver] = make_live_channel<TapFrame>();
  auto [far, far_receiver] = make_live_channel<TapFrame>();
  auto [out, out_receiver] = make_live_channel<LiveFrame>();
  LiveEchoInputs in;
  in.speakers = std::make_shared<std::atomic<bool>>(false);
  in.voice_processed = std::make_shared<std::atomic<bool>>(false);
  in.levels = std::make_shared<LevelHistory>();
  in.env_min = std::make_shared<std::atomic<float>>(0.02F);
  in.origin = std::make_shared<MicTimeOrigin>();
  in.live_aec = std::make_unique<LiveAecWriter>(session.path());
  spawn_live_aec(runtime, std::move(mic_receiver), std::move(far_receiver), std::move(out), std::move(in));
  const std::vector<std::int16_t> samples(320, 1000);
  // Ten blocks, 200 ms of audio, are sent at once. The senders stay open until the end of the
  // test, so the file has to close because no frames come, not because the channel closed.
  for (std::uint64_t k = 0; k < 10; ++k) mic.send(chunk_frame(samples, 320 * k, 1, 320 * k));
  const auto until = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 5 ms for up to 10 s and asks once more after the loop, so a condition met at the
    // last moment still counts.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  // Waiting for the open file comes first: before it is created it is not open for append either,
  // and the wait for the close would succeed at once.
  ASSERT_TRUE(until([&] { return sealfile::is_open_for_append(path); }));
  // Taken after the last send, when the file is seen open. The limit of 2500 ms leaves half a
  // second over the 2 s for polling and scheduling.
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(until([&] { return !sealfile::is_open_for_append(path); }));
  EXPECT_LE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(2500));
  // The closed file holds every sample; the live feed got them all too.
  EXPECT_EQ(session_store::wav_frame_count(path), 3200U);
  std::size_t forwarded = 0;
  // Drains what has been forwarded without blocking: the first answer other than Value ends the
  // loop, even if the channel is still open.
  for (std::optional<LiveFrame> frame; out_receiver.try_recv(frame) == RecvStatus::Value; frame.reset()) {
    forwarded += frame->samples.size();
  }
  EXPECT_EQ(forwarded, 3200U);
  // With both senders gone the task's receivers find their channels closed, so it is not left
  // waiting for audio when the runtime shuts down.
  mic.reset();
  far.reset();
  runtime->shutdown(std::chrono::seconds(2));
}

TEST(ProbeHistory, CountsSureOrAgreeingProbesAndAppliesTheirMedian) {
  struct Probe {
    std::int64_t offset;
    float ratio;
    bool accepted;
    // The offset to put in force after this probe; nullopt leaves the current one.
    std::optional<std::int64_t> apply;
  };
  struct Case {
    const char* name;
    std::vector<Probe> probes;
  };
  // In the fourth case -2000 and -1900 give the larger, -1900, which is far from 0 and applied.
  // With -1500 the median is still -1900, so nothing changes. With -1400 the last three are -1900,
  // -1500 and -1400; their median -1500 is 400 samples away and is applied.
  const Case cases[] = {
      {"a fair probe 300 samples from the one before counts",
       {{0, 4.0F, false, std::nullopt}, {300, 7.0F, true, std::nullopt}}},
      {"321 samples away it does not", {{0, 4.0F, false, std::nullopt}, {321, 7.0F, false, std::nullopt}}},
      {"two sure probes: the larger of the two", {{100, 12.0F, true, std::nullopt}, {600, 12.0F, true, 600}}},
      {"the median of the last three, applied once it moves more than 160 samples",
       {{-2000, 12.0F, true, std::nullopt},
        {-1900, 12.0F, true, -1900},
        {-1500, 12.0F, true, std::nullopt},
        {-1400, 12.0F, true, -1500}}},
      {"a weak probe between two sure ones breaks no agreement",
       {{-500, 11.0F, true, std::nullopt}, {3000, 3.0F, false, std::nullopt}, {-480, 11.0F, true, -480}}},
  };
  for (const Case& c : cases) {
    ProbeHistory history;
    std::int64_t current = 0;
    for (std::size_t i = 0; i < c.probes.size(); ++i) {
      const Probe& probe = c.probes[i];
      // An accepted probe need not change the offset: one accepted probe alone applies nothing.
      const auto verdict = history.add(probe.offset, probe.ratio, current);
      EXPECT_EQ(verdict.accepted, probe.accepted) << c.name << ", probe " << i;
      EXPECT_EQ(verdict.apply, probe.apply) << c.name << ", probe " << i;
      // The history is told the offset in force with each call, so the test has to carry an
      // applied value on to the next probe.
      if (verdict.apply) current = *verdict.apply;
    }
  }
}

TEST(PositionedRing, AppendsAndTakesByPosition) {
  PositionedRing ring(10);
  const std::vector<std::int16_t> a{1, 2, 3};
  ring.append_at(100, a);
  // The ring ends at 103, so positions 103 and 104 become zeros and the new samples take 105 to
  // 107.
  ring.append_at(105, a);  // a gap of 2 is zero-filled
  EXPECT_EQ(std::vector<std::int16_t>(ring.samples().begin(), ring.samples().end()),
            (std::vector<std::int16_t>{1, 2, 3, 0, 0, 1, 2, 3}));
  // Position 107 is already held and keeps its value; samples 2 and 3 go to 108 and 109, which
  // fills the ring.
  ring.append_at(107, a);  // overlaps the end: only the samples after it
  EXPECT_EQ(ring.end(), 110U);
  // Three more samples move the end to 113, and the size of 10 pushes the start from 100 to 103.
  ring.append_at(110, a);  // over the size: the oldest go
  EXPECT_EQ(ring.size(), 10U);
  EXPECT_EQ(ring.start(), 103U);
  std::array<std::int16_t, 4> out{9, 9, 9, 9};
  // A frame that starts at the end has no samples yet: the call fails and leaves out untouched.
  EXPECT_FALSE(ring.take_frame_at(113, out));
  EXPECT_EQ(out[0], 9);
  // Positions 101 and 102 have left the ring, while 103 and 104 are the zeros of the filled gap,
  // so all four are 0. Taking the frame also drops what it covered, and the start moves to 105.
  EXPECT_TRUE(ring.take_frame_at(101, out));  // starts before the ring: zeros there
  EXPECT_EQ(out, (std::array<std::int16_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(ring.start(), 105U);
  // From 113 to 200 there are 87 samples, more than the ring can hold, so the old content goes
  // instead of being padded.
  ring.append_at(200, a);  // a gap beyond the size restarts it
  EXPECT_EQ(ring.start(), 200U);
  EXPECT_EQ(ring.size(), 3U);
}

TEST(SystemAnchor, AnchorsTheFirstStampedBlockAgainstTheMicrophone) {
  tavik::testing::CapturedLog log;
  struct Case {
    std::uint64_t after_origin_ns;
    std::uint64_t offset_ms;
  };
  // A stream that starts 3.26 s after the microphone gets an offset of 3260 ms; one that starts
  // 0.4 ms after it rounds to 0.
  for (const Case c : {Case{3'260'000'000, 3260}, Case{400'000, 0}}) {
    auto origin = std::make_shared<MicTimeOrigin>();
    origin->set_once(HOST_BASE_NS);
    auto offset = std::make_shared<std::atomic<std::uint64_t>>(0);
    SystemAnchor anchor(origin, offset, std::make_shared<LevelHistory>());
    TapFrame unstamped;
    // Its host_ns is left unset, so it can't be anchored and just counts its own 20 ms.
    ASSERT_TRUE(anchor.on_frame(unstamped));
    EXPECT_EQ(anchor.position_ms(), 20U);  // no anchor yet
    TapFrame stamped;
    stamped.host_ns = HOST_BASE_NS + c.after_origin_ns;
    ASSERT_TRUE(anchor.on_frame(stamped));
    EXPECT_EQ(offset->load(), c.offset_ms);
    // The stamped frame starts at the anchor, so the position becomes 3280 ms in the first case.
    // The 20 ms of the unstamped frame no longer count.
    EXPECT_EQ(anchor.position_ms(), c.offset_ms + 20);
  }
  std::size_t lines = 0;
  for (const auto& r : log.records())
    lines += r.message == "live pipeline: system stream anchored 3.3s into the session (tap idle)";
  // The late start alone is logged, with 3.26 s shown as 3.3; the start 0.4 ms after the origin
  // gives no such line.
  EXPECT_EQ(lines, 1U);
}

TEST(SystemAnchor, TellsTheFlightRecorderItsGainEveryFiveSeconds) {
  tavik::testing::TempDir session;
  {
    auto sink = recorder_services::open_flight_recorder(true, session.path());
    // The origin, the offset and the level history may be null; gain and records work without
    // them.
    SystemAnchor anchor(nullptr, nullptr, nullptr, sink);
    TapFrame steady;
    steady.samples.fill(static_cast<std::int16_t>(0.05 * 32768));
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(anchor.on_frame(steady));  // 12 s
  }
  const auto records = flight_records(session.path());
  const auto agc = of_kind(records, "agc");
  ASSERT_EQ(agc.size(), 3U);
  // The time is that of the end of the frame: the first frame gives 20 ms, and the next records
  // follow at 5020 and 10020 ms.
  EXPECT_EQ(number(agc[0]->find("t_ms")), 20.0);
  EXPECT_EQ(number(agc[1]->find("t_ms")), 5020.0);
  EXPECT_EQ(agc[2]->find("track")->as_string(), "system");
  EXPECT_NEAR(number(agc[2]->find("gain")), 3.0, 0.05);
  EXPECT_NEAR(number(agc[2]->find("env")), 0.05, 0.001);
  // A float 0.02 widened to double is not exactly 0.02, hence the small tolerance.
  EXPECT_NEAR(number(agc[2]->find("env_min")), 0.02, 1e-6);
}

TEST(SystemAnchor, GainFollowsTheSlowLevel) {
  SystemAnchor anchor(nullptr, nullptr, nullptr);
  TapFrame steady;
  steady.samples.fill(static_cast<std::int16_t>(0.05 * 32768));
  std::optional<LiveFrame> live;
  // 400 frames are 8 s, long enough for the slow level to settle at the steady 0.05.
  for (int i = 0; i < 400; ++i) live = anchor.on_frame(steady);
  EXPECT_NEAR(anchor.level(), 0.05F, 0.001F);
  EXPECT_NEAR(live->gain, 3.0F, 0.05F);
  TapFrame faint;
  faint.samples.fill(static_cast<std::int16_t>(0.001 * 32768));
  const float level = anchor.level();
  // The peak is about 0.00098. The level can be compared for exact equality because a frame this
  // faint leaves it untouched.
  live = anchor.on_frame(faint);
  EXPECT_EQ(anchor.level(), level);  // under 0.002: not tracked
  EXPECT_EQ(live->gain, 1.0F);       // under the gate
}

}  // namespace
}  // namespace tavik::live_pipeline
