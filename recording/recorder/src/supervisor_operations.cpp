/*
 * Builds the set of callbacks and shared values through which the device supervisor acts on a
 * running recording. Requests to the capture engine go through its control sender, and news of a
 * microphone change goes to the live pipeline over a separate channel. The callbacks capture
 * copies of shared pointers and senders, so they see later changes inside the shared cells but not
 * a pointer replaced in the parts. The engine and the cells must therefore be in place before the
 * context is made.
 */
#include "supervisor_operations.h"

#include "tavik/recorder_services/flight_recorder.h"

namespace tavik::recorder {

using namespace audio_engine;

namespace {

// What a supervisor's switch touches.
struct SwitchCells {
  CaptureControlSender control;
  std::shared_ptr<SharedActiveMic> active_mic;
  MicChangeSender mic_change;
  // May be empty; the switch then uses the default levels.
  std::function<LevelHints(const std::string&, bool)> level_hints;
  std::shared_ptr<std::atomic<float>> env_min;
  std::shared_ptr<MicActivity> mic_activity;
  recorder_services::JsonlSinkHandle flight_recorder;
  std::shared_ptr<std::atomic<bool>> voice_processed;
  std::chrono::steady_clock::time_point started_at;
};

// The supervisor's microphone switch. The ActiveMic is left to the
// supervisor; a switch back to the same device (a rebuild) keeps the
// watchdog's last time above the floor.
bool switch_mic_operation(const SwitchCells& cells, const CaptureSource& source) {
  // Compared before the request, against the microphone the supervisor still holds as active.
  const bool same_device = cells.active_mic->get().node_name == source.node_name;
  // A refused request returns before the pipeline, the levels or the watchdog time are touched. A
  // true result means the engine took the request, not that the new device delivers sound.
  if (!capture_control_request(cells.control, capture_requests::SwitchMic{source})) return false;
  (void)cells.mic_change.send(MicChange{source.id, source.node_name});
  const bool voice_processed = cells.voice_processed->load();
  LevelHints hints;
  if (cells.level_hints) hints = cells.level_hints(source.description, voice_processed);
  cells.env_min->store(hints.env_min.value_or(DEFAULT_ENV_MIN));
  cells.mic_activity->dead_air_floor.store(hints.floor.value_or(0));
  if (!same_device) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cells.started_at);
    // Gives a new device a fresh start with the watchdog. The time is at least 1: a switch 0.4 ms
    // after the start is cast to 0 and stored as 1, while one after 2500 ms is stored as 2500.
    cells.mic_activity->last_above_floor_ms.store(std::max<std::int64_t>(ms.count(), 1));
  }
  if (cells.flight_recorder) {
    recorder_services::record_mic_switch(*cells.flight_recorder, source.id, hints.env_min, voice_processed);
  }
  return true;
}

}  // namespace

// Dereferences r.capture, so the engine must have been started. Both wiring channels are moved out
// of the by-value parameter.
SupervisorContext make_supervisor_context(const RecorderParts& r, SupervisorWiring wiring,
                                          const CaptureBackend& backend) {
  SwitchCells cells{r.capture->control(), r.active_mic,      r.mic_change,      r.level_hints, r.env_min,
                    r.mic_activity,       r.flight_recorder, r.voice_processed, r.started_at};
  SupervisorContext context;
  context.events = std::move(wiring.events);
  context.started_at = r.started_at;
  context.registry = r.registry;
  context.active_mic = r.active_mic;
  context.voice_processed = r.voice_processed;
  context.switch_mic = [cells](const CaptureSource& source) { return switch_mic_operation(cells, source); };
  context.reopen_system = [control = r.capture->control()] {
    return capture_control_request(control, capture_requests::ReopenSystem{}).has_value();
  };
  // The virtual sink's lock is all these hooks touch on this platform.
  context.after_output_change = [sink = r.virtual_sink] {
    if (sink) {
      std::lock_guard lock(sink->mutex);
    }
  };
  context.on_sink_input = [sink = r.virtual_sink](std::uint32_t) {
    if (sink) {
      std::lock_guard lock(sink->mutex);
    }
  };
  // A missing list function and a failed listing both come out as an empty list, so the supervisor
  // cannot tell them from a machine without sources.
  context.list_sources = [list = backend.list_sources]() -> std::vector<CaptureSource> {
    if (!list) return {};
    auto sources = list();
    return sources ? std::move(*sources) : std::vector<CaptureSource>{};
  };
  context.default_input = backend.default_input;
  context.live_aec_engaged = r.live_aec_engaged;
  context.own_volume_writes = r.own_volume_writes;
  // Announces the current microphone again without touching the capture. The ActiveMic is read
  // when the hook runs, not when it is made.
  context.rebaseline = [active_mic = r.active_mic, mic_change = r.mic_change] {
    const ActiveMic mic = active_mic->get();
    (void)mic_change.send(MicChange{mic.id, mic.node_name});
  };
  context.speaker_latch = r.speaker_latch;
  context.routing_pinned = wiring.routing_pinned;
  context.keep_system_on_output_change = false;
  context.silence_means_os_hold = false;
  context.mic_muted = r.mic_muted;
  context.notices = std::move(wiring.notices);
  return context;
}

}  // namespace tavik::recorder
