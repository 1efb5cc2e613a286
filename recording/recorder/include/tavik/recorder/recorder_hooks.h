#pragma once
// The seams through which the recording's other threads join the
// recorder: the device supervisor, the routing watcher, the process
// sampler, the flight recorder and the live pipeline. Each hook is called
// once during start_recorder with what its thread needs; what it returns
// lives until stop_recorder (or the recorder's release) stops it. An empty
// hook runs the recorder services' own part, except for the live pipeline,
// which is then left out.
//
// Contract for every returned object: see RecordingService. Nothing a hook
// starts may stop the recording: failures are logged.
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
#include "tavik/recorder_services/recording_service.h"
#include "tavik/recorder_services/routing_watcher.h"
#include "tavik/recorder_services/supervisor.h"
#include "tavik/recorder_services/telemetry_record.h"

namespace tavik::recorder {

using recorder_services::RecordingService;
using recorder_services::RoutingWatcherContext;
using recorder_services::SupervisorContext;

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
  // Set by the system track's frames that carry sound (a peak above the
  // quiet level); the meeting detection reads and clears it.
  std::shared_ptr<std::atomic<bool>> system_sound_seen;
  // While set the microphone records zeros on purpose: the gain control
  // must not raise the level and the watchdogs must not count dead air.
  std::shared_ptr<std::atomic<bool>> mic_muted;
  // The flight recorder (metrics.jsonl); a disabled sink when it is off.
  recorder_services::JsonlSinkHandle flight_recorder;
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

// An empty hook runs the recorder services' own part: spawn_supervisor,
// start_routing_watcher, spawn_proc_sampler, open_flight_recorder.
struct RecorderHooks {
  std::function<std::unique_ptr<RecordingService>(SupervisorContext)> start_supervisor;
  std::function<std::unique_ptr<RecordingService>(RoutingWatcherContext)> start_routing_watcher;
  std::function<std::unique_ptr<RecordingService>(recorder_services::JsonlSinkHandle telemetry)> start_proc_sampler;
  std::function<recorder_services::JsonlSinkHandle(bool metrics_enabled, const std::filesystem::path& session_dir)>
      open_flight_recorder;
  // An error fails the start ("io error at {transcript path}: {error}").
  std::function<base::IoResult<std::unique_ptr<LivePipelineRun>>(LivePipelineStart)> start_live_pipeline;
};

}  // namespace tavik::recorder
