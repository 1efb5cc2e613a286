#pragma once
// Recording control: the commands that start, pause, resume, stop, cancel
// and finish the one recording of the application, and the recording's
// tick. The page reaches them through the dispatcher (app/shell's
// recording handlers); the record hotkey and the sleep reaction call the
// same bodies.
//
//   RecordingControl control(services);
//   auto snapshot = control.start(request);        // RecordingSnapshot JSON text
//   control.pause(); control.resume();             // the recorder's state name
//   auto folder = control.stop();                  // the session folder's path
//
// What the rest of the application lends a recording comes in through
// RecordingServices: events to the windows, the device listing, the
// finalize hand-off of a stopped recording's key pin, and the seams of the
// parts that join a recording later (live speaker naming, preview meters,
// the live pipeline's engines through adjust_config).
//
// Thread contract: start, pause, resume, stop and cancel block on the
// recorder and file I/O: call them from a blocking task, never from the UI
// thread. snapshot() and finish() are short and may run anywhere.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavik/audio_engine/capture_source.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/library/library_events.h"
#include "tavik/live_pipeline/live_ui_event.h"
#include "tavik/recorder/recorder_config.h"
#include "tavik/recording/recording_snapshot.h"
#include "tavik/recording_control/active_recording.h"
#include "tavik/recording_control/live_engine_choice.h"
#include "tavik/recording_control/start_request.h"
#include "tavik/system_sleep/sleep_watch.h"

namespace tavik::recording_control {

// Sends an event with a payload already written as JSON to every window;
// a failure is the caller's to drop.
using EventSink = std::function<void(std::string_view event, std::string payload_json)>;
// Sends an event whose payload is a text (a JSON string), or null when
// none is given; the shell's named-event emitter.
using NamedEventSink = std::function<void(std::string_view event, std::optional<std::string> text)>;

// "audio-sources-changed" through the sink, by the finalize pipeline's one
// implementation of its steps: the cached default microphone is forgotten,
// the event sent with a null payload, then this machine's settings are
// announced again through the state's notifier (no state: that step is
// skipped). The device topology thread and the start's stale-device retry
// both send it this way.
void announce_audio_sources_changed(const EventSink& sink, const std::shared_ptr<foundation::AppState>& state);

// Sends "library:changed" through the sink after emptying the library's
// listing cache, so the next listing shows the change.
void send_library_changed(const EventSink& sink, library::LibraryChangeKind kind, std::string_view session_id);

// The hand-off of a stopped recording: its key pin waits in the
// finalize's pending-finalize map until a finalize of the session ends.
void park_session_for_finalize(std::string_view session_id, sealfile::SessionKeyPin pin);

// The recorder's hook that starts a recording's live pipeline.
using LivePipelineHook =
    std::function<base::IoResult<std::unique_ptr<recorder::LivePipelineRun>>(recorder::LivePipelineStart)>;
// Makes the live pipeline hook of one recording from its live engine
// choice (none: record-only) and the sender of its UI channel.
using LivePipelineMaker =
    std::function<LivePipelineHook(const std::optional<LiveEngineChoice>&, live_pipeline::LiveUiSender)>;

struct RecordingServices {
  std::shared_ptr<foundation::AppState> state;
  EventSink emit;
  // Sends "tavik://recording/finish" to the main window after bringing it
  // forward (finish_recording); empty: nothing is shown or sent.
  std::function<void()> finish_in_main_window;
  // Whether the user chose the 12-hour clock.
  std::function<bool()> hour12 = [] { return true; };
  std::function<audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>()> list_sources;
  // The installed speech models, in preference order.
  std::function<std::vector<ModelCandidate>(const foundation::MachineSettings&, const std::filesystem::path& models)>
      model_candidates = installed_model_candidates;
  // Completes the recorder's configuration with what other subsystems
  // bring (the topology hub, the live pipeline for the engines chosen, the
  // device supervisor); tests shorten the recorder's limits here.
  std::function<void(recorder::RecorderConfig&, const std::optional<LiveEngineChoice>&)> adjust_config;
  // The live pipeline of each recording (profile_live_pipeline). Empty: no
  // live pipeline runs, the meeting is recorded only and no live events
  // reach the page.
  LivePipelineMaker live_pipeline;
  // The hand-off of a stopped recording to its finalize: parks the
  // session key pin until a finalize of the session ends.
  std::function<void(std::string_view session_id, sealfile::SessionKeyPin pin)> park_for_finalize =
      park_session_for_finalize;
  // Stops the microphone preview meters before capture opens.
  std::function<void()> release_preview_meters;
  // Live speaker naming of a session: started after a start, told that
  // the recording ended at a stop, cancelled at a cancel.
  std::function<void(std::string_view session_id, const std::filesystem::path& folder, bool single_local_speaker)>
      start_live_names;
  std::function<void(std::string_view session_id)> stop_live_names;
  std::function<void(std::string_view session_id)> cancel_live_names;
  // Pins a Bluetooth headset whose codec the recorder saw downshifted to
  // CVSD in this machine's preferences (the recording's tick calls it).
  std::function<void(std::string_view mac_stem)> pin_bt_codec;
  // The speech gates of a microphone (by its description and whether it
  // runs with the system's voice processing), from its stored speech
  // levels; empty: none (the default envelope seed, no dead-air watchdog).
  std::function<recorder::LevelHints(const std::string& description, bool voice_processed)> level_hints;
  // How long a start waits for the previous recording's teardown.
  std::chrono::milliseconds teardown_wait{30'000};
  std::chrono::milliseconds tick_interval{1000};
};

class RecordingControl {
 public:
  explicit RecordingControl(RecordingServices services);
  ~RecordingControl();
  RecordingControl(const RecordingControl&) = delete;
  RecordingControl& operator=(const RecordingControl&) = delete;

  // start_recording: the new recording's snapshot, or AlreadyRecording,
  // PreviousRecordingClosing, Recording, TrackFileOpen, Config.
  std::expected<recording::RecordingSnapshot, foundation::AppError> start(const StartRequest& request);
  // The active recording's snapshot (resetting its clock anchor), or none.
  std::optional<recording::RecordingSnapshot> snapshot();
  // The active recording's state, or none; unlike snapshot() it leaves the
  // page's clock anchor alone.
  std::optional<recorder::RecorderState> active_state();
  // The same as the text a snapshot's state gives ("recording", "paused",
  // ...), "idle" without a recording; the clock anchor is left alone too.
  std::string active_state_text();
  // Whether the running recording's system track carried sound since the
  // last call; false without a recording.
  bool take_system_sound_seen();
  // pause_recording / resume_recording: the state name after the change,
  // after "recording:snapshot" was sent. NotRecording, Recording,
  // TrackFileOpen, Config.
  std::expected<std::string, foundation::AppError> pause();
  std::expected<std::string, foundation::AppError> resume();
  // The same changes without the "recording:snapshot" event (the sleep
  // reaction sends its own).
  std::expected<std::string, foundation::AppError> pause_active_recording();
  std::expected<std::string, foundation::AppError> resume_active_recording();
  // switch_recording_mic: moves the microphone track to the capture source
  // with that id (nothing changes when it is the one recording). Recording
  // "list sources: {}" or "mic source {id} not found" (also with no
  // recording), NotRecording, or the recorder's error.
  std::expected<void, foundation::AppError> switch_mic(std::uint32_t source_id);
  // set_mic_muted: the recorder records silence on the microphone track
  // while muted; the system's microphone level is never touched.
  // NotRecording.
  std::expected<void, foundation::AppError> set_mic_muted(bool muted);
  // stop_recording: the session folder's path (the recording's key pin
  // handed to its finalize). NotRecording, Recording, TrackFileOpen.
  std::expected<std::string, foundation::AppError> stop();
  // cancel_recording: the recording ends and its folder is removed.
  std::expected<void, foundation::AppError> cancel();
  // finish_recording: asks the main window to run its finish flow.
  std::expected<void, foundation::AppError> finish();
  // Before a session is deleted: when it is the one recording, the
  // recording ends as a cancel ends it but its folder is left to the
  // deletion. True when it stopped a recording.
  bool stop_before_delete(std::string_view session_id);

  // Starts the reaction to system sleep once (the thread
  // "tavik-sleep-reaction"); with `subscribe` it follows logind's suspend
  // and resume, otherwise only events handed to sleep_watch(). It lives
  // as long as the control.
  void start_sleep_reaction(bool subscribe = true);
  // The running sleep watch, or null.
  system_sleep::SleepWatch* sleep_watch();

  // Whether the recording's tick runs (it ends by itself with its
  // recording).
  bool tick_running() const { return m_tick_alive.load(); }
  // True while a start runs (launch reconcile leaves every session alone).
  bool start_in_progress() const { return m_start_in_progress.load(); }
  // Whether the live event forwarder runs (it ends once the recording's
  // live pipeline has closed its channel).
  bool forwarder_running() const { return m_forwarder_alive.load(); }
  // The flag the performance sampler reads.
  bool recording_active() const { return m_recording_active.load(); }
  ActiveRecordingHandle& handle() { return m_handle; }
  const std::shared_ptr<TeardownGate>& teardown_gate() const { return m_gate; }
  const RecordingServices& services() const { return m_services; }

 private:
  struct StartFailure {
    foundation::AppError error;
    bool stale_device = false;
  };
  // A started recording and, when its live pipeline runs, the receiving
  // end of the pipeline's UI channel.
  struct Started {
    recording::RecordingSnapshot snapshot;
    std::optional<live_pipeline::LiveUiReceiver> live_events;
  };
  std::expected<Started, StartFailure> start_core(const StartRequest& request);
  std::expected<Started, StartFailure> start_locked(const StartRequest& request);
  void emit(std::string_view event, std::string payload) const;
  void emit_snapshot(const std::optional<recording::RecordingSnapshot>& snapshot) const;

  void start_tick(std::string session_id);
  void start_forwarder(live_pipeline::LiveUiReceiver receiver);
  void tick(const std::string& session_id, std::stop_token stop);
  // Pauses the recording when a chunk file refused its audio.
  void pause_after_write_failure(const std::vector<recorder::AudioNotice>& notices);
  std::expected<std::string, foundation::AppError> stop_body(ActiveRecording recording);
  // Without a folder the session folder is kept (stop before delete).
  void cancel_body(ActiveRecording recording, const std::optional<std::filesystem::path>& folder);
  std::expected<std::string, foundation::AppError> change_state(bool pause, bool announce);

  RecordingServices m_services;
  ActiveRecordingHandle m_handle;
  std::shared_ptr<TeardownGate> m_gate = std::make_shared<TeardownGate>();
  std::atomic<bool> m_start_in_progress{false};
  std::atomic<bool> m_recording_active{false};
  std::mutex m_tick_mutex;
  std::atomic<bool> m_tick_alive{false};
  std::jthread m_tick;
  std::mutex m_forwarder_mutex;
  std::atomic<bool> m_forwarder_alive{false};
  std::jthread m_forwarder;
  std::mutex m_sleep_mutex;
  std::unique_ptr<system_sleep::SleepWatch> m_sleep_watch;
};

// The snapshot of a held recording, taking a new clock anchor.
recording::RecordingSnapshot take_recording_snapshot(ActiveRecording& recording);
// The snapshot of a held recording at `now_ms` with `recorded_ms` of audio,
// its clock running only when its anchor runs; the anchor stays.
recording::RecordingSnapshot build_recording_snapshot(const ActiveRecording& recording, std::int64_t now_ms,
                                                      std::uint64_t recorded_ms);
// The "recording:snapshot" payload: the snapshot's object, or null.
std::string snapshot_payload(const std::optional<recording::RecordingSnapshot>& snapshot);

// "tavik-" and the Unix seconds; when a folder of that name exists, the
// first free of "-2", "-3", ... after it.
std::string unique_timestamp_session_id(const std::filesystem::path& sessions_dir, std::int64_t unix_seconds);
// The rule every session id from outside follows: 1 to 255 bytes of ASCII
// letters, digits, "-", "." and "_", not starting with ".".
bool is_valid_session_id(std::string_view id);

// What the record hotkey needs before it starts a recording: the capture
// sources and the system's default microphone (none when it cannot be
// told). Error: Recording "list sources: {}".
struct HotkeySources {
  std::vector<audio_engine::CaptureSource> sources;
  std::optional<std::string> default_mic_endpoint;
};
std::expected<HotkeySources, foundation::AppError> record_hotkey_sources(
    const std::function<audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>()>& list_sources,
    const std::function<std::optional<std::string>()>& default_mic_endpoint);

// After a recorder failed to start in a folder the attempt created: removes
// the folder when nothing was recorded into it, else closes it as an
// interrupted recording and removes its heartbeat. Logs every failure.
void cleanup_failed_start(const std::filesystem::path& folder);

}  // namespace tavik::recording_control
