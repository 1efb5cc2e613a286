/*
 * Drives the microphone stage and the system tap on a real runtime with made-up frames, and checks
 * the volume writes, activity marks and log messages that result. StageRun replaces the volume
 * control with a map and the clock with a counter, so many seconds of audio pass quickly and at
 * exact times. Each batch of frames is sent in and then taken back from the stage's output before
 * the clock moves, which keeps test and stage in step. Tests call stop before they check the
 * restored volume, as that write belongs to the stage's end. The small helpers for volume records
 * and device ids are also called directly.
 */
#include "tavik/live_pipeline/mic_stage.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "live_runtime.h"
#include "tavik/testing/captured_log.h"

namespace tavik::live_pipeline {
namespace {

using namespace std::chrono_literals;

// Volumes by device id, guarded by a mutex because the stage calls in from the runtime while the
// test reads.
class FakeVolume final : public MicVolumeControl {
 public:
  std::optional<float> read(std::uint32_t id) override {
    std::lock_guard lock(mutex);
    // An id that is not in the map reads as nothing, the same answer as a failed read.
    const auto it = volumes.find(id);
    return it == volumes.end() ? std::nullopt : std::optional<float>(it->second);
  }
  bool set(std::uint32_t id, float volume) override {
    std::lock_guard lock(mutex);
    // Recorded before the id is looked up, so refused writes show in the list too and a write to a
    // wrong device cannot go unnoticed.
    writes.emplace_back(id, volume);
    if (!volumes.contains(id)) return false;
    volumes[id] = volume;
    return true;
  }
  std::vector<std::pair<std::uint32_t, float>> written() {
    std::lock_guard lock(mutex);
    return writes;
  }
  std::mutex mutex;
  std::map<std::uint32_t, float> volumes;
  std::vector<std::pair<std::uint32_t, float>> writes;
};

// The microphone stage on a runtime, fed through a real frame tap, on a
// clock the test steps.
struct StageRun {
  explicit StageRun(std::map<std::uint32_t, float> volumes) {
    // The volumes must be in place before the stage is spawned at the end of the constructor,
    // because the stage takes its start volume from them.
    volume->volumes = std::move(volumes);
    runtime = *LiveRuntime::start();
    auto [tap_sender, tap_receiver] = audio_engine::make_frame_tap_channel();
    tap.emplace(std::move(tap_sender));
    auto [change_sender, change_receiver] = audio_engine::make_channel<recorder::MicChange>();
    changes = std::move(change_sender);
    MicStageInputs in{TapInput(std::move(tap_receiver), closed)};
    in.started_at = base;
    in.node_name = "mic-a";
    in.source_id = 1;
    in.mic_change = std::move(change_receiver);
    in.activity = activity;
    in.registry = registry;
    in.voice_processed = voice_processed;
    in.mic_muted = muted;
    in.own_writes = own_writes;
    in.volume = volume;
    // The clock reads members through this, so the run must stay where it was built and outlive
    // the stage.
    in.clock = [this] { return base + std::chrono::milliseconds(clock_ms.load()); };
    // What the stage hands on shows the test when it is done with a frame.
    auto [next_sender, next_receiver] = make_live_channel<TapFrame>(64);
    in.next = std::move(next_sender);
    handed_on = std::move(next_receiver);
    registry->devices["mic-a"] = {1, 0};
    registry->devices["mic-b"] = {2, 0};
    spawn_mic_auto_gain(runtime, std::move(in));
  }
  // Ends the tasks before any member is destroyed, since the stage's clock still reads base and
  // clock_ms.
  ~StageRun() { runtime->shutdown(2s); }

  // Five frames (100 ms) of the value, all of them taken in by the stage at
  // this moment of the clock; then the clock moves on.
  void feed_100ms(std::int16_t value) {
    audio_engine::CaptureFrame frame;
    frame.samples.fill(value);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(tap->send(frame), audio_engine::TapSend::Sent);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Getting all five frames back is the proof that the stage has handled them. Were the clock
    // moved earlier, a late frame would count at the wrong time. It also empties the output
    // channel, which has room for 64 frames.
    for (int i = 0; i < 5; ++i) {
      std::optional<TapFrame> passed;
      ASSERT_EQ(handed_on.recv_until(deadline, passed), RecvStatus::Value) << "frame " << i << " of 5";
    }
    clock_ms += 100;
  }

  // Closes the tap and waits until no task is left on the runtime, so that the restoring write has
  // happened. After 5 s it gives up without failing, and the checks that follow show what is
  // missing.
  void stop() {
    closed->store(true);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (runtime->task_count() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }

  const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  // Milliseconds since base. Atomic because the stage reads it on the runtime's threads while the
  // test steps it.
  std::atomic<std::int64_t> clock_ms{0};
  std::shared_ptr<FakeVolume> volume = std::make_shared<FakeVolume>();
  std::shared_ptr<LiveRuntime> runtime;
  std::optional<audio_engine::FrameTapSender> tap;
  recorder::MicChangeSender changes;
  TapFrameReceiver handed_on;
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<HealthCounters> activity = std::make_shared<HealthCounters>();
  std::shared_ptr<recorder::DeviceRegistry> registry = std::make_shared<recorder::DeviceRegistry>();
  std::shared_ptr<std::atomic<bool>> voice_processed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<recorder::OwnVolumeWrites> own_writes = std::make_shared<recorder::OwnVolumeWrites>();
};

bool logged(const tavik::testing::CapturedLog& log, std::string_view message) {
  for (const auto& r : log.records()) {
    if (r.message == message) return true;
  }
  return false;
}

TEST(MicStage, CapsAtStartLowersOnClippingAndRestoresAtStop) {
  tavik::testing::CapturedLog log;
  StageRun run({{1, 1.0F}});
  // 3.2 s at full scale. The volume goes from 1.0 to the cap of 0.8, then once down to 0.8 * 0.8 =
  // 0.64, and back to 1.0 at stop. The exact count of three also says that this stretch brings no
  // second lowering.
  for (int i = 0; i < 32; ++i) run.feed_100ms(32767);
  run.stop();
  const auto writes = run.volume->written();
  ASSERT_EQ(writes.size(), 3U);
  EXPECT_FLOAT_EQ(writes[0].second, 0.8F);   // the start cap
  EXPECT_FLOAT_EQ(writes[1].second, 0.64F);  // one clipping window
  EXPECT_FLOAT_EQ(writes[2].second, 1.0F);   // the user's level back
  EXPECT_FLOAT_EQ(*run.volume->read(1), 1.0F);
  EXPECT_TRUE(logged(log, "mic auto-gain: input gain 1.00 at start exceeds 0.80 \u2014 capped to avoid opening clip"));
  EXPECT_TRUE(logged(log, "mic clipping \u2014 lowered input gain to 0.64"));
  EXPECT_TRUE(logged(log, "mic auto-gain: restored input gain to 1.00 on stop"));
  // Every own write is on record for the supervisor (older ones pruned).
  std::lock_guard lock(run.own_writes->mutex);
  ASSERT_FALSE(run.own_writes->writes.empty());
  EXPECT_FLOAT_EQ(run.own_writes->writes.back().volume, 1.0F);
}

TEST(MicStage, NeverRaisesAboveTheStartVolumeNorTouchesAMutedMicrophone) {
  StageRun run({{1, 0.5F}});
  run.muted->store(true);
  for (int i = 0; i < 20; ++i) run.feed_100ms(0);
  EXPECT_TRUE(run.volume->written().empty());
  // Muted zeros count as healthy: no silence, quiet or dead air.
  EXPECT_EQ(run.activity->last_nonzero_ms.load(), 1900U);
  EXPECT_EQ(run.activity->last_audible_ms.load(), 1900U);
  run.muted->store(false);
  for (int i = 0; i < 350; ++i) run.feed_100ms(1000);  // 35 clean seconds
  run.stop();
  // A start volume of 0.5 is under the cap, so nothing was changed and the stop has nothing to put
  // back.
  EXPECT_TRUE(run.volume->written().empty());
  EXPECT_FLOAT_EQ(*run.volume->read(1), 0.5F);
}

TEST(MicStage, ASwitchRestoresTheOldMicrophoneOnceAndTakesTheNewestNotice) {
  tavik::testing::CapturedLog log;
  StageRun run({{1, 1.0F}, {2, 0.6F}, {3, 0.7F}});
  run.feed_100ms(1000);            // capped to 0.8: a change to undo
  run.changes.send({7, "mic-c"});  // not in the registry: its own id would be used
  run.changes.send({3, "mic-b"});  // the registry says 2
  // Both notices are waiting when this batch arrives, and only the newer one is followed. Its name
  // leads to id 2 in the registry, which wins over the 3 it carries.
  run.feed_100ms(1000);
  run.stop();
  const auto writes = run.volume->written();
  // Exactly two writes: the old microphone is not restored again at stop, and the new one, at 0.6,
  // needs no cap.
  ASSERT_EQ(writes.size(), 2U);
  EXPECT_EQ(writes[0], (std::pair<std::uint32_t, float>{1, 0.8F}));
  EXPECT_EQ(writes[1], (std::pair<std::uint32_t, float>{1, 1.0F}));
  EXPECT_TRUE(logged(log, "mic auto-gain: re-baselined to switched mic 2"));
}

TEST(MicStage, OwnWritesStayTwoSecondsAndUnknownNodesKeepTheirId) {
  recorder::OwnVolumeWrites writes;
  note_own_volume_write(writes, 1000, 1, 0.8F);
  // The first record is exactly 2000 ms old here and stays. One millisecond later it is 2001 ms
  // old and is dropped, leaving the records of 3000 and 3001.
  note_own_volume_write(writes, 3000, 1, 0.7F);  // exactly 2000 ms later
  EXPECT_EQ(writes.writes.size(), 2U);
  note_own_volume_write(writes, 3001, 1, 0.6F);
  ASSERT_EQ(writes.writes.size(), 2U);
  EXPECT_EQ(writes.writes.front().at_ms, 3000U);

  recorder::DeviceRegistry registry;
  registry.devices["known"] = {5, 0};
  registry.devices["no-id"] = {std::nullopt, 0};
  // The registry's id is used when there is one; an entry without an id and a missing name both
  // fall back to the 9 passed in.
  EXPECT_EQ(resolve_source_id(registry, "known", 9), 5U);
  EXPECT_EQ(resolve_source_id(registry, "no-id", 9), 9U);
  EXPECT_EQ(resolve_source_id(registry, "missing", 9), 9U);
}

TEST(MicStage, AnUnreadableVolumeIsCappedButNeverRestored) {
  FakeVolume volume;
  volume.volumes[4] = 0.3F;  // present for writes, read fails below
  // Passes writes on to the fake but fails every read, so the controller starts without knowing
  // the volume.
  struct Unreadable final : MicVolumeControl {
    FakeVolume& inner;
    explicit Unreadable(FakeVolume& v) : inner(v) {}
    std::optional<float> read(std::uint32_t) override { return std::nullopt; }
    bool set(std::uint32_t id, float v) override { return inner.set(id, v); }
  } unreadable(volume);
  bool capped = false;
  const MicGainController controller = new_mic_gain_controller(unreadable, 4, capped);
  EXPECT_TRUE(capped);
  EXPECT_FLOAT_EQ(controller.step.gain, 0.8F);
  // With no volume read at the start there is no user level to return to, so none is saved even
  // though the cap was written.
  EXPECT_FALSE(controller.saved_volume);
}

// The system tap marks sound for the meeting detection: a frame that peaks
// above the quiet level sets the mark, a whisper does not.
TEST(SystemTap, MarksSoundAboveTheQuietLevelOnly) {
  auto runtime = *LiveRuntime::start();
  auto [tap_sender, tap_receiver] = audio_engine::make_frame_tap_channel();
  auto closed = std::make_shared<std::atomic<bool>>(false);
  SystemTapInputs in{TapInput(std::move(tap_receiver), closed)};
  in.started_at = std::chrono::steady_clock::now();
  in.activity = std::make_shared<HealthCounters>();
  in.sound_seen = std::make_shared<std::atomic<bool>>(false);
  // Copied before the inputs are moved into the tap, so the test can still watch the mark.
  const auto seen = in.sound_seen;
  // The tap hands a frame on once it has looked at it.
  auto [feed_sender, handed_on] = make_live_channel<TapFrame>(8);
  in.feed = std::move(feed_sender);
  spawn_system_tap(runtime, std::move(in));

  const auto send_and_wait = [&](std::int16_t value) {
    audio_engine::CaptureFrame frame;
    frame.samples.fill(value);
    ASSERT_EQ(tap_sender.send(frame), audio_engine::TapSend::Sent);
    std::optional<TapFrame> passed;
    ASSERT_EQ(handed_on.recv_until(std::chrono::steady_clock::now() + 10s, passed), RecvStatus::Value);
  };
  // A peak of exactly QUIET_PEAK is not yet sound. This frame has to go first, because nothing
  // here clears the mark once it is set.
  send_and_wait(QUIET_PEAK);
  EXPECT_FALSE(seen->load());
  send_and_wait(QUIET_PEAK + 1);
  EXPECT_TRUE(seen->load());
  closed->store(true);
  runtime->shutdown(2s);
}

}  // namespace
}  // namespace tavik::live_pipeline
