#pragma once
// The device supervisor: one thread beside each recording that keeps both
// tracks alive without the user. It takes the recording's DeviceEvents and
// fails the microphone over when the active device vanishes, rebuilds a
// microphone that went silent while streaming (two rebuilds, then another
// physical microphone, else a retry of the held one every 15 s), reopens
// the system loopback when the default output moves, when the system
// stream dies and after a wake, follows outside mute and volume changes of
// the active microphone, and engages live echo cancellation by the class
// of the default output. What the user should know goes out as an
// AudioNotice. It never touches audio: every action goes through the
// context's operations.
//
// Recovery attempts are budgeted: three per burst and track, then one
// ReconnectFailed; a budget frees itself 30 s after its last request, at
// the end of a silence bout (microphone) and on wake. A wake is the
// boot-time clock running ahead of the monotonic clock (time spent
// suspended), so a wall-clock step (NTP, the user) is never one.
//
// Log lines use the target recording::supervisor.
//
// Thread contract: Supervisor belongs to one thread (the supervisor's, or
// a test's); the context's shared values are locked or atomic.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/device_event.h"
#include "tavik/recorder_services/audio_notice.h"
#include "tavik/recorder_services/recording_service.h"
#include "tavik/recorder_services/recording_shared.h"

namespace tavik::recorder_services {

inline constexpr const char* SUPERVISOR_THREAD = "tavik-supervisor";

// What the supervisor gets from the recorder. Its operations act on the
// capture engine and the shared values only, never on the recorder itself.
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
  // records zeros on purpose, so silence recovery, quiet and dead-air
  // warnings wait until it is unmuted.
  std::shared_ptr<std::atomic<bool>> mic_muted;
  AudioNoticeSender notices;
};

// The supervisor's clocks and its pause; tests script them.
struct SupervisorClock {
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  // Time since boot including suspended time (CLOCK_BOOTTIME).
  std::function<std::chrono::nanoseconds()> boottime;
  // The CLOCK_MONOTONIC reading compared with boottime (no suspended time).
  std::function<std::chrono::nanoseconds()> awake_time;
  std::function<void(std::chrono::milliseconds)> pause;

  static SupervisorClock system();
};

// The supervisor's rules, one call per event or quiet pass; the thread of
// spawn_supervisor drives it, tests drive it directly.
class Supervisor {
 public:
  Supervisor(SupervisorContext context, SupervisorClock clock);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Fills the registry from the listed sources and takes the first clock
  // readings.
  void begin();
  // Frees a budget 30 s after its last request.
  void expire_budgets();
  void handle_event(const audio_engine::DeviceEvent& event);
  // A second without events: wake detection, registry refresh, microphone
  // upkeep and the deferred system reopen.
  void quiet_pass();

  // The event channel of the context (the thread waits on it).
  audio_engine::DeviceEventReceiver& events();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Starts the thread "tavik-supervisor": it ends on stop() (within about one
// second) or when every sender of the event channel is gone. Nothing, with
// an ERROR line, when the thread cannot be started.
std::unique_ptr<RecordingService> spawn_supervisor(SupervisorContext context,
                                                   SupervisorClock clock = SupervisorClock::system());

}  // namespace tavik::recorder_services
