// start_recorder: the session folder, the recording's threads and its
// first chunk, with the clean-up of everything started so far when a step
// fails.

#include <fmt/format.h>

#include "recorder_parts.h"
#include "supervisor_operations.h"
#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/base/log.h"
#include "tavik/recorder_services/flight_recorder.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/recorder_services/proc_sampler.h"
#include "tavik/recorder_services/routing_watcher.h"
#include "tavik/recorder_services/supervisor.h"
#include "tavik/recorder_services/telemetry_file.h"
#include "tavik/recorder_services/telemetry_record.h"
#include "tavik/recorder_services/wall_clock.h"
#include "tavik/session_store/manifest_access.h"

namespace tavik::recorder {

using namespace audio_engine;
using recording::AecMode;
using recording::SessionManifest;

namespace {

inline constexpr std::string_view SLEEP_REASON = "Tavik is recording";

// An explicit override decides at once, without a probe. Under Auto the output is probed, through
// the config's function if one is set, and only an answer of Headphone turns echo cancellation
// off. A probe that yields nothing gives !(false), which is true, so an unknown output is treated
// like a speaker.
bool decide_aec(const RecorderConfig& config) {
  switch (config.aec_override) {
    case AecOverride::Always: return true;
    case AecOverride::Never: return false;
    case AecOverride::Auto: break;
  }
  auto probe = config.probe_output_class ? config.probe_output_class() : probe_endpoint_properties();
  return !(probe && *probe == OutputClass::Headphone);
}

// The manifest as it stands while the recording runs: one segment that begins at created_at with
// chunk 1 and has no stop time. aec_mode is provisional here. A kept stop replaces it through
// set_stop_state, which also fills in the segment's stop time and last chunk index if there is a
// chunk.
SessionManifest initial_manifest(const RecorderConfig& config, bool aec_on, std::int64_t created_at) {
  SessionManifest m;
  m.schema_version = recording::MANIFEST_SCHEMA_VERSION;
  m.session_id = config.session_id;
  m.title = config.title;
  m.created_at_unix_seconds = created_at;
  m.sample_rate = config.sample_rate;
  m.channels = 1;
  m.mic_source_id = config.mic_source_id;
  m.mic_source_node_name = config.mic_node_name;
  m.mic_source_description = config.mic_description;
  m.system_source_id = config.system_source_id;
  m.system_source_node_name = config.system_node_name;
  m.system_source_description = config.system_description;
  m.aec_mode = aec_on ? AecMode::Always : AecMode::Disabled;
  m.meeting_id = recording::new_meeting_id();
  recording::RecordingSegment segment;
  segment.started_at_unix_seconds = created_at;
  segment.first_chunk_index = 1;
  m.recording_segments.push_back(segment);
  m.interrupted = false;
  m.diarization_unavailable = false;
  m.single_local_speaker = true;
  m.sample_spans_on_audio_timeline = false;
  return m;
}

// Does nothing when the sink is disabled. The line goes out before the capture engine and the live
// pipeline are started, so the mode, engine and fallbacks say what the config asks for, not what
// came up. Without live_engines the mode is "off" and the other two keep their defaults.
void send_header(const RecorderConfig& config, const recorder_services::JsonlSink& telemetry,
                 std::uint64_t session_start_wall_ms) {
  if (!telemetry.enabled()) return;
  recorder_services::SessionHeader header;
  header.session_id = config.session_id;
  header.session_start_wall_ms = session_start_wall_ms;
  header.live_mode = config.live_engines ? "realtime" : "off";
  if (config.live_engines) {
    header.engine = config.live_engines->primary;
    header.fallbacks = config.live_engines->fallbacks;
  }
  header.mic_device = config.mic_description;
  header.system_device = config.system_description;
  header.sample_rate = config.sample_rate;
  recorder_services::send_jsonl_line(
      telemetry, recorder_services::telemetry_record(recorder_services::now_unix_ms(),
                                                     recorder_services::telemetry_events::Header{config.host, header}));
}

// Turns the way a start ended into the error the caller gets. The error field is read for Failed
// alone, so it must be set there. An engine that ended before it was ready without giving an
// error, cleanly or not, is reported as worker_gone.
RecordingError engine_start_error(const EngineEnd& end, std::chrono::milliseconds limit) {
  switch (end.kind) {
    case EngineEnd::Kind::Failed: return RecordingError::audio_engine(*end.error);
    case EngineEnd::Kind::Abandoned:
      // The cast to whole seconds drops the fraction: a limit of 2500 ms is logged and reported as
      // 2s.
      TAVIK_LOG_WARN(LOG_TARGET, "the capture engine did not get ready within {}s; it is left to end on its own",
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
      return RecordingError::audio_engine(AudioError::io(base::IoError::custom(
          std::errc::timed_out, fmt::format("capture engine did not get ready within {}s",
                                            std::chrono::duration_cast<std::chrono::seconds>(limit).count()))));
    case EngineEnd::Kind::Clean:
    case EngineEnd::Kind::Abnormal: break;
  }
  return RecordingError::worker_gone();
}

}  // namespace

// The order matters. The folder comes first because the heartbeat, telemetry and transcript lie in
// it. The shared cells come before the threads that receive copies of them, and the supervisor
// comes late because its context copies from the engine, the cells and the virtual sink. The first
// chunk is opened last.
RecordingResult<std::unique_ptr<Recorder>> start_recorder(RecorderConfig config) {
  const bool aec_on = decide_aec(config);
  const std::int64_t created_at = session_store::now_unix_seconds();
  SessionManifest manifest = initial_manifest(config, aec_on, created_at);
  // Read before the folder is made, so the time spent on the set-up does not move the session's
  // start. The header line carries its own, later send time beside it.
  const std::uint64_t session_start_wall_ms = recorder_services::now_unix_ms();

  auto session = session_store::create_session_dir(config.session_dir, std::move(manifest));
  if (!session) return std::unexpected(std::move(session).error());

  auto parts = std::make_unique<RecorderParts>();
  RecorderParts& r = *parts;
  r.session = std::move(*session);
  r.limits = config.limits;
  r.level_hints = config.level_hints;
  r.heartbeat_path = r.session.folder / session_store::HEARTBEAT_FILE;
  // No service runs yet at this point, so a failure needs no release_parts: returning simply
  // destroys the parts.
  if (auto written = recorder_services::write_heartbeat(r.heartbeat_path); !written) {
    return std::unexpected(RecordingError::io(r.heartbeat_path, std::move(written).error()));
  }

  r.telemetry = recorder_services::open_telemetry_sink(r.session.folder);
  send_header(config, *r.telemetry, session_start_wall_ms);
  r.proc_sampler = config.hooks.start_proc_sampler ? config.hooks.start_proc_sampler(r.telemetry)
                                                   : recorder_services::spawn_proc_sampler(r.telemetry);

  // The latch and live_aec_engaged both start from the decision made above. These cells are shared
  // pointers so that the watcher, the pipeline and the supervisor read the same value from their
  // own threads, and they must exist before the first service that is given a copy.
  r.speaker_latch = std::make_shared<std::atomic<bool>>(aec_on);
  r.paused = std::make_shared<std::atomic<bool>>(false);
  r.system_sound_seen = std::make_shared<std::atomic<bool>>(false);
  r.live_aec_engaged = std::make_shared<std::atomic<bool>>(aec_on);
  r.mic_muted = std::make_shared<std::atomic<bool>>(false);

  RoutingWatcherContext watcher;
  watcher.heartbeat_path = r.heartbeat_path;
  watcher.speaker_latch = r.speaker_latch;
  // Routing is probed under Auto alone. An explicit override has settled the question, and the
  // supervisor is told the same below through routing_pinned, which is the exact opposite of this
  // flag.
  watcher.probe_routing = config.aec_override == AecOverride::Auto;
  watcher.probe_output = config.probe_output_class;
  r.routing_watcher = config.hooks.start_routing_watcher ? config.hooks.start_routing_watcher(std::move(watcher))
                                                         : recorder_services::start_routing_watcher(std::move(watcher));

  // Held for the whole recording. release_parts gives it up, both when a later step of the start
  // fails and when the Recorder is destroyed.
  r.sleep_inhibit.emplace(config.inhibit_sleep ? config.inhibit_sleep(SLEEP_REASON)
                                               : system_sleep::sleep_inhibit_begin(SLEEP_REASON));

  r.mic_stats = std::make_shared<TrackChunkStats>();
  r.system_stats = std::make_shared<TrackChunkStats>();
  // The engine, the live pipeline and the topology subscription each get the sender, so it is
  // copied below and not moved. The single receiver goes to the supervisor.
  auto [event_sender, event_receiver] = make_device_event_channel();
  auto [notice_sender, notice_receiver] = audio_engine::make_channel<AudioNotice>();
  r.notices.emplace(std::move(notice_receiver));
  // The receiver moves into the live pipeline. Without a pipeline it ends with this function, so a
  // later send can find no receiver; the supervisor's operations ignore the result of theirs.
  auto [mic_change_sender, mic_change_receiver] = audio_engine::make_channel<MicChange>();
  r.mic_change = std::move(mic_change_sender);

  // From here on a failure releases everything started so far; the
  // folder, its manifest and its heartbeat stay.
  auto fail = [&](RecordingError error) -> RecordingResult<std::unique_ptr<Recorder>> {
    // Works on r while parts still owns it. Once parts has moved into the Recorder this helper no
    // longer applies, because the Recorder's destructor does the same release.
    release_parts(r);
    return std::unexpected(std::move(error));
  };

  CaptureEngineStart engine_start;
  engine_start.stream_events = event_sender;
  engine_start.mic_stats = r.mic_stats;
  engine_start.system_stats = r.system_stats;
  engine_start.mic_source_id = config.mic_source_id;
  engine_start.system_source_id = config.system_source_id;
  engine_start.sample_rate = config.sample_rate;
  // Only a request, made under Auto alone. Whether the stream really is voice-processed is read
  // back from the started engine below, as a shared flag.
  engine_start.voice_processing = config.aec_override == AecOverride::Auto;
  engine_start.backend = config.capture;
  // Waits no longer than engine_ready. The error side is an EngineEnd and not a RecordingError,
  // hence the conversion on the next line.
  auto engine = CaptureEngine::start(std::move(engine_start), r.limits.engine_ready);
  if (!engine) return fail(engine_start_error(engine.error(), r.limits.engine_ready));
  r.capture.emplace(std::move(*engine));
  r.voice_processed = r.capture->voice_processed();

  const std::filesystem::path live_transcript_path = r.session.folder / session_store::LIVE_TRANSCRIPT_FILE;
  // The engine and r each keep a copy of the senders, and the receivers are for the live pipeline.
  // That is why stop_capture has to detach the engine's taps and drop r's copies as well.
  auto [mic_tap, mic_tap_receiver] = make_frame_tap_channel();
  auto [system_tap, system_tap_receiver] = make_frame_tap_channel();
  r.mic_tap = mic_tap;
  r.system_tap = system_tap;
  if (auto sent = capture_control_request(r.capture->control(), capture_requests::SetMicTap{mic_tap}); !sent) {
    return fail(RecordingError::audio_engine(sent.error()));
  }
  if (auto sent = capture_control_request(r.capture->control(), capture_requests::SetSystemTap{system_tap}); !sent) {
    return fail(RecordingError::audio_engine(sent.error()));
  }
  // One reading serves the log, the level hints and the session info, so the three agree. The
  // pipeline and the supervisor get the flag itself and can see it change.
  const bool voice_processed = r.voice_processed->load();
  if (voice_processed) {
    TAVIK_LOG_INFO(LOG_TARGET,
                   "mic capture is OS voice-processed: echo cancellation happens in the capture path and the software "
                   "AEC stage never runs (override={})",
                   aec_override_name(config.aec_override));
  }

  // Taken once the engine is up and its taps are set. The pipeline and the supervisor share it as
  // their zero point, and a microphone switch counts its milliseconds from it.
  r.started_at = std::chrono::steady_clock::now();
  r.active_mic = std::make_shared<SharedActiveMic>();
  r.active_mic->mic = ActiveMic{config.mic_key, std::nullopt, config.mic_source_id};
  r.registry = std::make_shared<DeviceRegistry>();
  r.own_volume_writes = std::make_shared<OwnVolumeWrites>();
  r.mic_activity = std::make_shared<MicActivity>();
  // Without a level_hints function both hints stay empty, so env_min falls back to DEFAULT_ENV_MIN
  // and the floor to 0. switch_mic_operation applies the same fallbacks to a new microphone, and
  // the two places must stay in step.
  LevelHints hints;
  if (config.level_hints) hints = config.level_hints(config.mic_description, voice_processed);
  r.env_min = std::make_shared<std::atomic<float>>(hints.env_min.value_or(DEFAULT_ENV_MIN));
  r.mic_activity->dead_air_floor.store(hints.floor.value_or(0));

  r.flight_recorder = config.hooks.open_flight_recorder
                          ? config.hooks.open_flight_recorder(config.metrics_enabled, r.session.folder)
                          : recorder_services::open_flight_recorder(config.metrics_enabled, r.session.folder);
  // Opening may yield a null handle. The disabled sink takes its place, because the next line and
  // the later users dereference or copy the handle without asking.
  if (!r.flight_recorder) r.flight_recorder = recorder_services::disabled_sink();
  recorder_services::record_session_info(*r.flight_recorder, config.mic_description, config.mic_source_id,
                                         config.system_description, config.sample_rate, hints.env_min, voice_processed);

  // The pipeline is optional. Without the hook r.live stays empty, which the stop and the release
  // both check for.
  if (config.hooks.start_live_pipeline) {
    LivePipelineStart live(std::move(mic_tap_receiver), std::move(system_tap_receiver));
    live.events = event_sender;
    live.notices = notice_sender;
    live.vocabulary = config.vocabulary;
    live.live_transcript_path = live_transcript_path;
    if (config.live_aec_file) live.live_aec_folder = r.session.folder;
    live.started_at = r.started_at;
    live.env_min = r.env_min;
    live.live_aec_engaged = r.live_aec_engaged;
    live.speaker_latch = r.speaker_latch;
    live.voice_processed = r.voice_processed;
    live.paused = r.paused;
    live.system_sound_seen = r.system_sound_seen;
    live.mic_muted = r.mic_muted;
    live.flight_recorder = r.flight_recorder;
    live.telemetry = r.telemetry;
    // Passed on as an optional, so the pipeline can tell "no floor known" from a floor of 0. The
    // plain number in mic_activity cannot make that difference.
    live.dead_air_floor = hints.floor;
    live.sample_rate = config.sample_rate;
    live.mic_change = std::move(mic_change_receiver);
    live.registry = r.registry;
    live.own_volume_writes = r.own_volume_writes;
    live.active_mic = r.active_mic;
    live.mic_activity = r.mic_activity;
    auto started = config.hooks.start_live_pipeline(std::move(live));
    if (!started) return fail(RecordingError::io(live_transcript_path, std::move(started).error()));
    r.live = std::move(*started);
  }

  if (config.topology_hub != nullptr)
    r.topology_subscription.emplace(subscribe_topology(*config.topology_hub, event_sender));
  // Has to be set before the supervisor's context is made: the context's hooks copy this pointer,
  // and a sink created later would remain null in them.
  if (config.virtual_sink) {
    r.virtual_sink = std::make_shared<VirtualSink>();
    r.virtual_sink->description = *config.virtual_sink;
  }
  {
    auto context = make_supervisor_context(
        r, SupervisorWiring{std::move(event_receiver), notice_sender, config.aec_override != AecOverride::Auto},
        config.capture);
    r.supervisor = config.hooks.start_supervisor ? config.hooks.start_supervisor(std::move(context))
                                                 : recorder_services::spawn_supervisor(std::move(context));
  }

  // Set before the first chunk is tried. stop_recorder does its orderly stop only from Recording
  // or Paused; from another state it refuses, and the failure path below would skip the ordered
  // end of capture and pipeline.
  r.state = RecorderState::Recording;
  auto recorder = std::make_unique<Recorder>(std::move(parts));
  // The caller gets the error of the chunk, while an error of the teardown is only logged. With
  // keep false the manifest is not rewritten with a stop state.
  if (auto opened = open_chunk(recorder->parts()); !opened) {
    if (auto teardown = stop_recorder(std::move(recorder), false); !teardown) {
      TAVIK_LOG_WARN(LOG_TARGET, "recording: teardown after a failed first chunk: {}", teardown.error().to_string());
    }
    return std::unexpected(std::move(opened).error());
  }
  return recorder;
}

// The return after the switch answers for a value outside the three enumerators. Leaving out a
// default case lets the compiler warn when an enumerator is added.
std::string_view aec_override_name(AecOverride value) {
  switch (value) {
    case AecOverride::Auto: return "Auto";
    case AecOverride::Always: return "Always";
    case AecOverride::Never: return "Never";
  }
  return "Auto";
}

}  // namespace tavik::recorder
