#pragma once
// The seams through which the recording's other threads join the
// recorder: the device supervisor, the routing watcher, the process
// sampler, the flight recorder and the live pipeline. Each hook is called
// once during start_recorder with what its thread needs; what it returns
// lives until stop_recorder (or the recorder's release) stops it. Every
// hook may be empty: the recording then runs without that part (the
// routing watcher's default only refreshes the heartbeat).
//
// Contract for every returned object: stop() (and the destructor) end its
// threads within a bounded time; a thread that does not end in time is
// left to end on its own with a WARN line, never waited for without limit.
// Nothing a hook starts may stop the recording: failures are logged.
//
// Thread contract: hooks run on start_recorder's thread; the objects they
// return are stopped from the recorder's owner thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/device_event.h"
#include "tavik/audio_engine/frame_tap.h"
#include "tavik/base/io_error.h"
#include "tavik/recorder/audio_notice.h"
#include "tavik/recorder/recording_shared.h"
#include "tavik/recorder_services/jsonl_sink.h"
#include "tavik/recorder_services/telemetry_record.h"

namespace tavik::recorder {

// A thread (or set of threads) a hook started for the recording.
class RecordingService {
 public:
  virtual ~RecordingService() = default;
  // Asks it to end and waits for it (bounded, see above).
  virtual void stop() = 0;
};

// What the device supervisor gets. Its operations act on the capture
// engine and the shared values only, never on the Recorder itself.
struct SupervisorContext {
  audio_engine::DeviceEventReceiver events;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<DeviceRegistry> registry;
  std::shared_ptr<SharedActiveMic> active_mic;
  std::shared_ptr<std::atomic<bool>> voice_processed;
  // Switches the microphone (true when the capture engine took the
  // request); the supervisor updates the ActiveMic itself.
  std::function<bool(const audio_engine::CaptureSource&)> switch_mic;
  // Re-binds the system loopback (true when the request was taken).
  std::function<bool()> reopen_system;
  std::function<void()> after_output_change;
  std::function<void(std::uint32_t stream_id)> on_sink_input;
  // The current capture sources; empty on failure.
  std::function<std::vector<audio_engine::CaptureSource>()> list_sources;
  // The node name of the system's default microphone.
  std::function<std::optional<std::string>()> default_input;
  std::shared_ptr<std::atomic<bool>> live_aec_engaged;
  std::shared_ptr<OwnVolumeWrites> own_volume_writes;
  // Posts the active microphone on the microphone-change channel.
  std::function<void()> rebaseline;
  std::shared_ptr<std::atomic<bool>> speaker_latch;
  bool routing_pinned = false;
  bool keep_system_on_output_change = false;
  bool silence_means_os_hold = false;
  // True while the user has muted the microphone: the microphone track
  // records zeros on purpose, so silence recovery, failover and
  // quiet-microphone warnings must wait until it is unmuted.
  std::shared_ptr<std::atomic<bool>> mic_muted;
  AudioNoticeSender notices;
};

// What the routing watcher gets.
struct RoutingWatcherContext {
  std::filesystem::path heartbeat_path;
  std::shared_ptr<std::atomic<bool>> speaker_latch;
  // False when the echo-cancellation choice was fixed at start: the watcher
  // then only refreshes the heartbeat.
  bool probe_routing = false;
};

// The flight recorder's records the recorder writes (metrics.jsonl).
class FlightRecorder {
 public:
  virtual ~FlightRecorder() = default;
  virtual void record_session_info(const std::string& mic_device, std::uint32_t mic_source_id,
                                   const std::string& system_device, std::uint32_t sample_rate,
                                   std::optional<float> env_min, bool voice_processed) = 0;
  virtual void record_mic_switch(std::uint32_t source_id, std::optional<float> env_min_hint, bool voice_processed) = 0;
};

// What the live pipeline gets.
struct LivePipelineStart {
  LivePipelineStart(audio_engine::FrameTapReceiver mic, audio_engine::FrameTapReceiver system)
      : mic_tap(std::move(mic)), system_tap(std::move(system)) {}

  audio_engine::DeviceEventSender events;
  AudioNoticeSender notices;
  std::vector<std::string> vocabulary;
  std::filesystem::path live_transcript_path;
  // The session folder, when the echo-cancelled microphone file is wanted.
  std::optional<std::filesystem::path> live_aec_folder;
  std::chrono::steady_clock::time_point started_at;
  audio_engine::FrameTapReceiver mic_tap;
  audio_engine::FrameTapReceiver system_tap;
  std::shared_ptr<std::atomic<float>> env_min;
  std::shared_ptr<std::atomic<bool>> live_aec_engaged;
  // True once the output is known to be a loudspeaker: the live echo
  // canceller arms only then.
  std::shared_ptr<std::atomic<bool>> speaker_latch;
  std::shared_ptr<std::atomic<bool>> voice_processed;
  std::shared_ptr<std::atomic<bool>> paused;
  // While set the microphone records zeros on purpose: the gain control
  // must not raise the level and the watchdogs must not count dead air.
  std::shared_ptr<std::atomic<bool>> mic_muted;
  std::shared_ptr<FlightRecorder> flight_recorder;  // may be empty
  recorder_services::JsonlSinkHandle telemetry;
  std::optional<std::int16_t> dead_air_floor;
  std::uint32_t sample_rate = 16000;
  MicChangeReceiver mic_change;
  std::shared_ptr<DeviceRegistry> registry;
  std::shared_ptr<OwnVolumeWrites> own_volume_writes;
  std::shared_ptr<SharedActiveMic> active_mic;
  std::shared_ptr<MicActivity> mic_activity;
};

// A running live pipeline.
class LivePipelineRun {
 public:
  virtual ~LivePipelineRun() = default;
  // Ends the pipeline: with `drain`, waiting at most 10 s for the live
  // tasks to finish what the closed taps delivered; without, at once.
  virtual void finish(bool drain) = 0;
};

struct RecorderHooks {
  std::function<std::unique_ptr<RecordingService>(SupervisorContext)> start_supervisor;
  // Empty: a watcher that refreshes the heartbeat every 5 s.
  std::function<std::unique_ptr<RecordingService>(RoutingWatcherContext)> start_routing_watcher;
  std::function<std::unique_ptr<RecordingService>(recorder_services::JsonlSinkHandle telemetry)> start_proc_sampler;
  std::function<std::shared_ptr<FlightRecorder>(bool metrics_enabled, const std::filesystem::path& session_dir)>
      open_flight_recorder;
  // An error fails the start ("io error at {transcript path}: {error}").
  std::function<base::IoResult<std::unique_ptr<LivePipelineRun>>(LivePipelineStart)> start_live_pipeline;
};

}  // namespace tavik::recorder
