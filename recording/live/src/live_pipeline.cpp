/*
 * Wires up one recording's live stages on their own LiveRuntime and returns a handle that later
 * stops them. Microphone audio passes the gain and echo stages on its way to a recognition track;
 * system audio goes to the echo stage as its far end and, through an anchoring stage, to a second
 * track. Channels join neighbouring stages, while level histories, the echo pool and the
 * transcript writer are shared objects. Without a primary engine just the gain, health and system
 * tap stages run.
 */
#include "tavik/live_pipeline/live_pipeline.h"

#include <fmt/format.h>

#include "live_runtime.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/live_pipeline/capture_health.h"
#include "tavik/live_pipeline/live_echo.h"
#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/live_pipeline/mic_stage.h"
#include "tavik/live_pipeline/realtime_track.h"

namespace tavik::live_pipeline {
namespace {

// Without a drain the runtime's threads get this long to leave their task.
constexpr std::chrono::milliseconds UNDRAINED_STOP_BUDGET{1000};

// A time-out as the log shows it: "10s", "250ms".
std::string duration_text(std::chrono::milliseconds value) {
  // 10000 gives "10s" and 0 gives "0s"; 1500 is no whole number of seconds and stays "1500ms", so
  // nothing is rounded away.
  if (value.count() % 1000 == 0) return fmt::format("{}s", value.count() / 1000);
  return fmt::format("{}ms", value.count());
}

// The runtime's threads hold the runtime themselves, so dropping the pointer here would not stop
// them; finish() has to run, at the latest from the destructor.
class LivePipeline final : public recorder::LivePipelineRun {
 public:
  LivePipeline(std::shared_ptr<LiveRuntime> runtime, CompletionReceiver completion,
               std::vector<std::shared_ptr<std::atomic<bool>>> taps_closed, std::chrono::milliseconds budget)
      : m_runtime(std::move(runtime)),
        m_completion(std::move(completion)),
        m_taps_closed(std::move(taps_closed)),
        m_budget(budget) {}
  ~LivePipeline() override { finish(false); }

  // Call it from a plain thread, because shutdown() joins the runtime's own threads.
  void finish(bool drain) override {
    if (m_taken) return;
    m_taken = true;
    const auto began = std::chrono::steady_clock::now();
    // Capture has stopped: the stages take what the taps still hold and
    // end, and their ends cascade down to the recognition tasks.
    for (const auto& closed : m_taps_closed) closed->store(true);
    std::chrono::milliseconds budget = UNDRAINED_STOP_BUDGET;
    if (drain) {
      std::optional<std::monostate> nothing;
      // Any result but Timeout counts as drained. The deadline counts from the start of finish(),
      // not from this line.
      if (m_completion.recv_until(began + m_budget, nothing) == audio_engine::RecvStatus::Timeout) {
        TAVIK_LOG_WARN(log_target::LIVE_PIPELINE, "live pipeline: track tasks still running after {}; cancelling",
                       duration_text(m_budget));
      }
      // Stopping the threads gets what the drain left over: of 10 s with 3 s used, 7 s. After a
      // time-out nothing is left or the rest is negative, hence the clamp to 0; a thread still
      // busy is then abandoned at once.
      budget = std::max(
          std::chrono::duration_cast<std::chrono::milliseconds>(m_budget - (std::chrono::steady_clock::now() - began)),
          std::chrono::milliseconds(0));
    }
    m_completion = CompletionReceiver{};
    m_runtime->shutdown(budget);
  }

 private:
  std::shared_ptr<LiveRuntime> m_runtime;
  CompletionReceiver m_completion;
  std::vector<std::shared_ptr<std::atomic<bool>>> m_taps_closed;
  std::chrono::milliseconds m_budget;
  // A plain bool: it makes a repeated call harmless, but does not guard two threads calling
  // finish() at once.
  bool m_taken = false;
};

// The microphone's counters share the recorder's dead-air cells, which it
// re-arms when the microphone changes.
std::shared_ptr<HealthCounters> mic_counters(const std::shared_ptr<recorder::MicActivity>& activity) {
  // With no recorder cells the counters are made without them, so the caller always gets a usable
  // object and needs no null check.
  if (!activity) return std::make_shared<HealthCounters>();
  // Aliasing pointers: each points at one cell but shares ownership of the whole MicActivity,
  // which therefore lives as long as the counters do.
  return std::make_shared<HealthCounters>(
      std::shared_ptr<std::atomic<std::int16_t>>(activity, &activity->dead_air_floor),
      std::shared_ptr<std::atomic<std::uint64_t>>(activity, &activity->last_above_floor_ms));
}

}  // namespace

// Fails when the runtime's threads cannot start or, with recognition on, when the transcript
// cannot be opened. Members are moved out of `start` along the way, so check that one is still
// intact before reading it further down.
base::IoResult<std::unique_ptr<recorder::LivePipelineRun>> start_live_pipeline(recorder::LivePipelineStart start,
                                                                               LivePipelineOptions options) {
  const bool realtime = options.engines && options.engines->primary;
  TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "live pipeline: start called, mode={}", realtime ? "Realtime" : "Off");
  auto runtime = LiveRuntime::start();
  if (!runtime) return std::unexpected(std::move(runtime).error());
  const std::shared_ptr<LiveRuntime>& rt = *runtime;
  // Never yields 0: the first instant of a recording reads as 1 ms. It captures by reference, so
  // it must not outlive this call.
  const auto now = [&] { return std::max<std::uint64_t>(recording_ms(start.started_at, live_now(options.clock)), 1); };

  auto mic_activity = mic_counters(start.mic_activity);
  auto system_activity = std::make_shared<HealthCounters>();
  if (start.dead_air_floor && *start.dead_air_floor > 0) {
    mic_activity->dead_air_threshold->store(*start.dead_air_floor);
    // Counts as voice heard just now, so that silence is measured from the arming and not from an
    // older value. Both stores come before the health stage starts.
    mic_activity->last_voice_ms->store(now());
    TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "dead-air watchdog armed: floor={}", *start.dead_air_floor);
  } else {
    mic_activity->dead_air_threshold->store(0);
    TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "dead-air watchdog disabled: no residue history for this device");
  }

  auto [mic_feed, mic_feed_receiver] = make_live_channel<TapFrame>();
  TapInput mic_tap(std::move(start.mic_tap));
  TapInput system_tap(std::move(start.system_tap));
  // Taken before the taps are moved into their stages; finish() sets these same flags.
  std::vector<std::shared_ptr<std::atomic<bool>>> taps_closed{mic_tap.closed, system_tap.closed};

  MicStageInputs mic(std::move(mic_tap));
  mic.started_at = start.started_at;
  if (start.active_mic) {
    // One get() supplies both name and id, so the two belong to the same microphone even if it
    // changes meanwhile.
    const recorder::ActiveMic active = start.active_mic->get();
    mic.node_name = active.node_name;
    mic.source_id = active.id;
  }
  mic.mic_change = std::move(start.mic_change);
  // With recognition off the gain stage gets no onward channel and still does the rest of its
  // work.
  if (realtime) mic.next = mic_feed;
  mic.ui = options.ui;
  mic.activity = mic_activity;
  mic.registry = start.registry;
  mic.voice_processed = start.voice_processed;
  mic.mic_muted = start.mic_muted;
  mic.own_writes = start.own_volume_writes;
  mic.volume = options.volume ? options.volume : pulse_mic_volume_control(std::nullopt);
  mic.clock = options.clock;
  spawn_mic_auto_gain(rt, std::move(mic));

  spawn_capture_health(rt, CaptureHealthInputs{start.events, start.started_at, mic_activity, system_activity,
                                               start.paused, options.ui, options.clock});

  auto [completion, completion_receiver] = audio_engine::make_channel<std::monostate>();
  SystemTapInputs system(std::move(system_tap));
  system.started_at = start.started_at;
  system.activity = system_activity;
  system.sound_seen = start.system_sound_seen;
  system.clock = options.clock;
  if (!realtime) {
    spawn_system_tap(rt, std::move(system));
    // No track will ever hold a sender, so a draining finish() has nothing to wait for.
    completion.reset();
    mic_feed.reset();
    mic_feed_receiver.close();
    return std::make_unique<LivePipeline>(rt, std::move(completion_receiver), std::move(taps_closed),
                                          options.join_budget);
  }

  auto writer = LiveTranscriptWriter::open(start.live_transcript_path);
  if (!writer) {
    // The gain and health tasks are already running, and tasks and runtime keep each other alive;
    // returning without this would leave the threads going.
    rt->shutdown(UNDRAINED_STOP_BUDGET);
    return std::unexpected(std::move(writer).error());
  }
  auto transcript = std::make_shared<LiveTranscriptWriter>(std::move(*writer));

  auto [far_end, far_end_receiver] = make_live_channel<TapFrame>();
  auto [system_feed, system_feed_receiver] = make_live_channel<TapFrame>();
  system.far_end = std::move(far_end);
  system.feed = std::move(system_feed);
  spawn_system_tap(rt, std::move(system));

  auto [mic_frames, mic_frames_receiver] = make_live_channel<LiveFrame>();
  auto mic_levels = std::make_shared<LevelHistory>();
  // The echo stage and the system anchoring stage must get this same object; it is their link
  // across the two tracks.
  auto origin = std::make_shared<MicTimeOrigin>();
  LiveEchoInputs echo;
  // The supervisor clears this flag when the output turns to headphones
  // (and sets it again for speakers), which disarms the canceller.
  echo.speakers = start.live_aec_engaged;
  echo.voice_processed = start.voice_processed;
  echo.levels = mic_levels;
  echo.env_min = start.env_min;
  echo.notices = start.notices;
  echo.origin = origin;
  echo.clock = options.clock;
  echo.make_canceller = options.make_canceller;
  echo.flight_recorder = start.flight_recorder;
  if (start.live_aec_folder) echo.live_aec = std::make_unique<LiveAecWriter>(*start.live_aec_folder);
  spawn_live_aec(rt, std::move(mic_feed_receiver), std::move(far_end_receiver), std::move(mic_frames), std::move(echo));
  mic_feed.reset();

  auto system_levels = std::make_shared<LevelHistory>();
  // The pool answers system_silent_around() from these levels, so it needs the very history that
  // the anchoring stage and the system track are given.
  auto echo_pool = std::make_shared<EchoPool>(system_levels);
  auto vocabulary = std::make_shared<const std::vector<std::string>>(std::move(start.vocabulary));
  // Builds what both tracks have in common. Engines are dereferenced unchecked, which holds
  // because this point is reached in realtime mode alone. Call it before completion.reset(), or
  // the track gets an empty sender.
  const auto common = [&](LiveTrack track, LiveFrameReceiver source, std::shared_ptr<LevelHistory> levels) {
    RealtimeTrackInputs inputs;
    inputs.track = track;
    inputs.sample_rate = start.sample_rate;
    inputs.engines = *options.engines;
    inputs.vocabulary = vocabulary;
    inputs.transcript = transcript;
    inputs.ui = options.ui;
    inputs.telemetry = start.telemetry ? start.telemetry : recorder_services::disabled_sink();
    // A fresh zero for each track; the microphone keeps it, the system track has it replaced
    // below.
    inputs.track_offset_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
    inputs.levels = std::move(levels);
    inputs.echo_pool = echo_pool;
    inputs.source = std::move(source);
    inputs.completion = completion;
    inputs.clock = options.clock;
    return inputs;
  };
  spawn_realtime_task(rt, common(LiveTrack::Mic, std::move(mic_frames_receiver), mic_levels));

  auto system_offset = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto [system_frames, system_frames_receiver] = make_live_channel<LiveFrame>();
  spawn_anchor_system_stream(rt, std::move(system_feed_receiver), std::move(system_frames), origin, system_offset,
                             system_levels, start.flight_recorder);
  auto system_inputs = common(LiveTrack::System, std::move(system_frames_receiver), system_levels);
  // The anchoring stage holds the same cell, so an offset it stores there reaches the track. This
  // has to precede the spawn, which moves the inputs away.
  system_inputs.track_offset_ms = system_offset;
  spawn_realtime_task(rt, std::move(system_inputs));
  // From here the senders belong to the track inputs, so the channel can end once both tracks have
  // let go.
  completion.reset();

  return std::make_unique<LivePipeline>(rt, std::move(completion_receiver), std::move(taps_closed),
                                        options.join_budget);
}

std::function<base::IoResult<std::unique_ptr<recorder::LivePipelineRun>>(recorder::LivePipelineStart)>
live_pipeline_hook(LivePipelineOptions options) {
  // The captured options are const here and are copied for each call, so one hook can start
  // several recordings, each with its own runtime.
  return [options = std::move(options)](recorder::LivePipelineStart start) {
    return start_live_pipeline(std::move(start), options);
  };
}

}  // namespace tavik::live_pipeline
