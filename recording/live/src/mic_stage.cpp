/*
 * Two polled tasks drain audio taps and pass the frames on. The microphone stage stamps health
 * counters, sends level events, steers the device's input gain against clipping and hands frames
 * to the next stage; the system tap stamps counters, notes sound and feeds the far-end and
 * recognition channels. A gain controller remembers the volume found when it was made, and a
 * changed device gets that volume back when the microphone switches, voice processing takes over
 * or the tap ends.
 */
#include "tavik/live_pipeline/mic_stage.h"

#include <algorithm>
#include <random>

#include "live_runtime.h"
#include "log_targets.h"
#include "tavik/audio_engine/mic_volume.h"
#include "tavik/base/log.h"

namespace tavik::live_pipeline {
namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
constexpr float MIN_CONTROLLED_VOLUME = 0.0F;
constexpr float MAX_CONTROLLED_VOLUME = 1.0F;

class PulseMicVolume final : public MicVolumeControl {
 public:
  explicit PulseMicVolume(std::optional<std::filesystem::path> record) {
    if (record) m_keeper.emplace(std::move(*record));
  }
  std::optional<float> read(std::uint32_t source_id) override {
    return audio_engine::get_mic_endpoint_volume(source_id);
  }
  bool set(std::uint32_t source_id, float volume) override {
    return m_keeper ? m_keeper->set_level(source_id, volume) : audio_engine::set_mic_endpoint_volume(source_id, volume);
  }

 private:
  // Present only when a record path was given; writes then go through the keeper, while reads go
  // straight to the audio engine in both cases.
  std::optional<audio_engine::MicLevelKeeper> m_keeper;
};

std::uint64_t now_recording_ms(std::chrono::steady_clock::time_point started_at, const LiveClockFn& clock) {
  // The floor of 1 keeps a frame handled within the first millisecond from being stamped 0.
  return std::max<std::uint64_t>(recording_ms(started_at, live_now(clock)), 1);
}

// Takes what the tap holds now; true when the tap is closed and empty.
template <class OnFrame>
bool take_tap(TapInput& tap, OnFrame&& on_frame) {
  // The flag is read before the queue is drained. If a producer pushes its last frame and then
  // closes, that frame is taken in this pass or, when the flag flips after this load, in the next.
  // Read afterwards, the flag could report the end with a late frame still queued.
  const bool closed = tap.closed->load();
  TapFrame frame;
  while (tap.receiver.try_recv(frame)) {
    // A callback that returns false ends the tap at once, even with frames left in it.
    if (!on_frame(frame)) return true;
  }
  return closed;
}

class MicStage final : public LiveTask {
 public:
  MicStage(std::shared_ptr<LiveRuntime> runtime, MicStageInputs inputs)
      : LiveTask(std::move(runtime)),
        m_in(std::move(inputs)),
        m_stage_start(live_now(m_in.clock)),
        m_last_level(m_stage_start) {}

 protected:
  bool poll() override {
    // Microphone switches first, so a steady stream of frames never holds
    // one off.
    take_switches();
    const bool ended = take_tap(m_in.tap, [&](const TapFrame& frame) {
      on_frame(frame);
      return true;
    });
    if (ended) {
      finish();
      return true;
    }
    wake_after(TAP_POLL_INTERVAL);
    return false;
  }

 private:
  bool muted() const { return m_in.mic_muted && m_in.mic_muted->load(RELAXED); }
  bool voice_processed() const { return m_in.voice_processed && m_in.voice_processed->load(RELAXED); }
  std::uint64_t now_ms() const { return now_recording_ms(m_in.started_at, m_in.clock); }

  bool set_volume(std::uint32_t id, float volume) {
    // Only a write that succeeded is noted, so a refused volume does not enter the list.
    if (!m_in.volume->set(id, volume)) return false;
    if (m_in.own_writes) note_own_volume_write(*m_in.own_writes, now_ms(), id, volume);
    return true;
  }

  std::uint32_t resolve(const std::string& node_name, std::uint32_t fallback) {
    return m_in.registry ? resolve_source_id(*m_in.registry, node_name, fallback) : fallback;
  }

  // Puts the saved volume back when the stage changed the device; true
  // when it did so successfully.
  bool restore(const std::string& node_name) {
    // The id is looked up again by node name, since the device may have a new one by now. A volume
    // that could not be read when the controller was made has no saved value, so nothing is put
    // back for it.
    const bool restored = m_controller && m_controller->saved_volume && m_controller->changed &&
                          set_volume(resolve(node_name, m_in.source_id), *m_controller->saved_volume);
    return restored;
  }

  void on_frame(const TapFrame& frame) {
    const std::uint64_t now = now_ms();
    const std::span<const std::int16_t> samples(frame.samples);
    if (m_in.activity) {
      stamp_health_counters(*m_in.activity, samples, now);
      if (muted()) stamp_all(*m_in.activity, now);
    }
    offer_level(samples);

    // The first frame under voice processing undoes the stage's own change and drops the
    // controller; later frames find none and restore nothing. When the flag clears, step_gain
    // builds a new controller from the volume in force at that time.
    if (voice_processed()) {
      if (restore(m_in.node_name)) {
        TAVIK_LOG_INFO(log_target::LIVE_PIPELINE,
                       "mic auto-gain: OS voice processing owns the level \u2014 restored input gain to {:.2f}",
                       *m_controller->saved_volume);
      }
      // Comes after the log line, which still reads the saved volume from the controller.
      m_controller.reset();
    } else if (!muted()) {
      step_gain(samples);
    }
    if (m_in.next) {
      TapFrame block = frame;
      // Only a closed channel drops the sender. A block that was not taken for another reason is
      // not retried, so a slow next stage cannot hold up this one.
      if (m_in.next->try_send(block) == SendStatus::Closed) m_in.next.reset();
    }
  }

  // A muted microphone delivers zeros on purpose: every watch counts it as
  // healthy.
  static void stamp_all(HealthCounters& counters, std::uint64_t now) {
    counters.last_nonzero_ms.store(now, RELAXED);
    counters.last_audible_ms.store(now, RELAXED);
    if (counters.last_voice_ms) counters.last_voice_ms->store(now, RELAXED);
  }

  void offer_level(std::span<const std::int16_t> samples) {
    const auto now = live_now(m_in.clock);
    // Frames inside the interval are skipped, not accumulated, so an event shows the peak of one
    // frame. The first event comes a full interval after the stage starts.
    if (now - m_last_level < MIC_LEVEL_INTERVAL) return;
    m_last_level = now;
    // Scales a 16-bit peak to a fraction of full scale: 16384 is sent as 0.5.
    LiveUiEvent event = ui_events::MicLevel{static_cast<float>(frame_peak(samples)) / 32768.0F};
    (void)m_in.ui.try_send(event);
  }

  void step_gain(std::span<const std::int16_t> samples) {
    if (!m_controller) {
      bool capped = false;
      m_controller = new_mic_gain_controller(*m_in.volume, m_in.source_id, capped);
      // The cap is written by new_mic_gain_controller directly on the volume control, past
      // set_volume, so it has to be noted here.
      if (capped && m_in.own_writes) {
        note_own_volume_write(*m_in.own_writes, now_ms(), m_in.source_id, MIC_START_VOLUME_CAP);
      }
      m_last_gain = m_controller->step.gain;
    }
    const auto stage_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(live_now(m_in.clock) - m_stage_start).count());
    if (!audio_engine::clip_gain_step(m_controller->step, samples, stage_ms)) return;
    const float volume = m_controller->step.gain;
    // The id found is stored back, so it becomes the fallback if the registry later loses the
    // node.
    m_in.source_id = resolve(m_in.node_name, m_in.source_id);
    if (set_volume(m_in.source_id, volume)) {
      m_controller->changed = true;
      if (volume > m_last_gain) {
        TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "mic clean \u2014 raised input gain to {:.2f}", volume);
      } else {
        TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "mic clipping \u2014 lowered input gain to {:.2f}", volume);
      }
    }
    // Follows the controller's gain and serves only to choose between the raised and lowered
    // messages.
    m_last_gain = volume;
  }

  void take_switches() {
    if (!m_in.mic_change) return;
    std::optional<recorder::MicChange> newest;
    // Drains the queue and acts on the newest change alone; microphones passed over on the way are
    // never touched.
    while (true) {
      auto change = m_in.mic_change->try_recv();
      if (!change) break;
      newest = std::move(change);
    }
    if (!newest) return;
    // Renews the frame stamp, so the pause of a changeover is not counted from the old
    // microphone's last frame. The restore below has to run before the node name and id are
    // replaced, as it finds the old device through them.
    if (m_in.activity) m_in.activity->last_frame_ms.store(now_ms(), RELAXED);
    (void)restore(m_in.node_name);
    m_in.node_name = newest->node_name;
    m_in.source_id = resolve(m_in.node_name, newest->id);
    // The old controller's saved volume belongs to the old device; the next step_gain reads the
    // new one's.
    m_controller.reset();
    TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "mic auto-gain: re-baselined to switched mic {}", m_in.source_id);
  }

  void finish() {
    // Runs before the controller is dropped, which holds the volume to restore. Releasing the
    // senders afterwards lets the receiving ends see that this stage is done.
    if (restore(m_in.node_name)) {
      TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "mic auto-gain: restored input gain to {:.2f} on stop",
                     *m_controller->saved_volume);
    }
    m_controller.reset();
    m_in.next.reset();
    m_in.ui.reset();
  }

  MicStageInputs m_in;
  std::chrono::steady_clock::time_point m_stage_start;
  std::chrono::steady_clock::time_point m_last_level;
  // Empty until the first frame that is neither muted nor voice processed, and again after a
  // microphone switch.
  std::optional<MicGainController> m_controller;
  float m_last_gain = 1.0F;
};

class SystemTap final : public LiveTask {
 public:
  SystemTap(std::shared_ptr<LiveRuntime> runtime, SystemTapInputs inputs)
      : LiveTask(std::move(runtime)), m_in(std::move(inputs)) {}

 protected:
  bool poll() override {
    const bool ended = take_tap(m_in.tap, [&](const TapFrame& frame) { return on_frame(frame); });
    if (ended) {
      m_in.far_end.reset();
      m_in.feed.reset();
      return true;
    }
    wake_after(TAP_POLL_INTERVAL);
    return false;
  }

 private:
  // False once the system feed's receiver is gone (the tap then ends).
  bool on_frame(const TapFrame& frame) {
    if (m_in.activity) {
      stamp_health_counters(*m_in.activity, frame.samples, now_recording_ms(m_in.started_at, m_in.clock));
    }
    if (m_in.sound_seen && frame_peak(frame.samples) > QUIET_PEAK) m_in.sound_seen->store(true, std::memory_order_relaxed);
    // Returning true keeps the tap draining, so the counters and sound_seen are still updated; the
    // far end gets nothing in this case.
    if (!m_in.feed) return true;  // the drain without live recognition
    if (m_in.far_end) {
      TapFrame copy = frame;
      // Losing the far-end receiver ends only that copy, while losing the feed's receiver ends the
      // whole tap.
      if (m_in.far_end->try_send(copy) == SendStatus::Closed) m_in.far_end.reset();
    }
    TapFrame block = frame;
    return m_in.feed->try_send(block) != SendStatus::Closed;
  }

  SystemTapInputs m_in;
};

}  // namespace

std::shared_ptr<MicVolumeControl> pulse_mic_volume_control(std::optional<std::filesystem::path> crash_record) {
  return std::make_shared<PulseMicVolume>(std::move(crash_record));
}

// An unreadable volume counts as 1.0 for the start value but leaves saved_volume empty. Were the
// cap 0.8, a device read at 1.0 would be set to 0.8 and give gain 0.8, saved volume 1.0 and
// changed true. If the capping write fails, the start value stays as read and capped stays false.
MicGainController new_mic_gain_controller(MicVolumeControl& volume, std::uint32_t source_id, bool& capped) {
  const std::optional<float> read = volume.read(source_id);
  float start = read.value_or(1.0F);
  capped = false;
  if (start > MIC_START_VOLUME_CAP && volume.set(source_id, MIC_START_VOLUME_CAP)) {
    TAVIK_LOG_INFO(log_target::LIVE_PIPELINE,
                   "mic auto-gain: input gain {:.2f} at start exceeds {:.2f} \u2014 capped to avoid opening clip",
                   start, MIC_START_VOLUME_CAP);
    start = MIC_START_VOLUME_CAP;
    capped = true;
  }
  // A device volume above 1.0 that was not capped, say 1.4, enters the controller as 1.0, while
  // saved_volume keeps 1.4.
  const float gain = std::clamp(start, MIN_CONTROLLED_VOLUME, MAX_CONTROLLED_VOLUME);
  MicGainController controller;
  controller.step = audio_engine::ClipGainState::starting_at(gain, gain);
  controller.saved_volume = read;
  // A capped device counts as changed, so it is restored even if no gain step follows.
  controller.changed = capped;
  return controller;
}

void note_own_volume_write(recorder::OwnVolumeWrites& writes, std::uint64_t now_ms, std::uint32_t source_id,
                           float volume) {
  std::lock_guard lock(writes.mutex);
  writes.writes.push_back({source_id, volume, now_ms});
  const auto stale = [&](const recorder::OwnVolumeWrite& write) {
    // The first test guards the unsigned subtraction: an entry stamped later than now would
    // otherwise wrap to a huge age and be erased.
    return now_ms > write.at_ms && now_ms - write.at_ms > OWN_WRITE_KEEP_MS;
  };
  writes.writes.erase(std::remove_if(writes.writes.begin(), writes.writes.end(), stale), writes.writes.end());
}

std::uint32_t resolve_source_id(recorder::DeviceRegistry& registry, const std::string& node_name,
                                std::uint32_t fallback) {
  std::shared_lock lock(registry.mutex);
  const auto it = registry.devices.find(node_name);
  // A node that is unknown, or known without an id, yields the fallback.
  if (it == registry.devices.end() || !it->second.id) return fallback;
  return *it->second.id;
}

void spawn_mic_auto_gain(const std::shared_ptr<LiveRuntime>& runtime, MicStageInputs inputs) {
  runtime->spawn(std::make_shared<MicStage>(runtime, std::move(inputs)));
}

void spawn_system_tap(const std::shared_ptr<LiveRuntime>& runtime, SystemTapInputs inputs) {
  runtime->spawn(std::make_shared<SystemTap>(runtime, std::move(inputs)));
}

}  // namespace tavik::live_pipeline
