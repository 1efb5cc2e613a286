#pragma once
// Capture health: is each capture track still delivering frames, does it
// carry any signal, more than a whisper, and (for a microphone whose
// device has a known residue level) speech-level signal at least every two
// minutes? The live pipeline's frame taps stamp HealthCounters for every
// frame; once a second capture_health_step compares them with the clock
// and reports the changes as device events, which the recorder's
// supervisor acts on.
//
// Times are milliseconds since the recording started (monotonic clock);
// 0 means never, so a stamp taken at 0 is stored as 1.
//
// Thread contract: counters are relaxed atomics, written by the track's
// frame tap and read by the health task without a lock (a reading one
// frame late only delays a decision by one step). A CaptureHealth belongs
// to the health task alone.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/device_event.h"

namespace tavik::live_pipeline {

// A frame stalls after this long without a frame; silence and quiet start
// after this long without a non-zero sample or a peak above QUIET_PEAK;
// dead air after this long without a peak at the device's threshold.
inline constexpr std::uint64_t STALL_AFTER_MS = 5000;
inline constexpr std::uint64_t SILENCE_AFTER_MS = 10000;
inline constexpr std::uint64_t DEAD_AIR_AFTER_MS = 120000;
// Peaks above this count as signal; above LOUD_PEAK as real sound.
inline constexpr std::int32_t QUIET_PEAK = 7;
inline constexpr std::int32_t LOUD_PEAK = 183;

struct HealthCounters {
  // Cells of its own for the dead-air watchdog.
  HealthCounters();
  // The dead-air cells shared with whoever re-arms the watchdog when the
  // microphone changes (the recorder).
  HealthCounters(std::shared_ptr<std::atomic<std::int16_t>> dead_air_threshold,
                 std::shared_ptr<std::atomic<std::uint64_t>> last_voice_ms);

  std::atomic<std::uint64_t> last_frame_ms{0};
  std::atomic<std::uint64_t> last_audible_ms{0};  // peak above 7
  std::atomic<std::uint64_t> last_nonzero_ms{0};
  std::atomic<bool> loud_seen{false};  // a peak above 183 was ever seen
  // Peak amplitude (sample units) that counts as voice; 0 or less turns the
  // dead-air watchdog off.
  std::shared_ptr<std::atomic<std::int16_t>> dead_air_threshold;
  std::shared_ptr<std::atomic<std::uint64_t>> last_voice_ms;  // peak at the threshold
};

// Milliseconds from the recording's start to `now`, 0 before it.
std::uint64_t recording_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

// The largest magnitude of the samples (-32768 counts as 32767); 0 when
// there are none.
std::int32_t frame_peak(std::span<const std::int16_t> samples);

// The per-frame stamp at now_ms (raised to 1): the frame arrived; it had a
// non-zero sample, a peak above 7 (above 183 also sets loud_seen), a peak
// at the dead-air threshold. An empty frame only counts as arrived.
void stamp_health_counters(HealthCounters& counters, std::span<const std::int16_t> samples, std::uint64_t now_ms);

struct TrackHealth {
  std::shared_ptr<HealthCounters> counters;
  audio_engine::Track track = audio_engine::Track::Mic;
  bool died = false;
  bool silent = false;
  bool quiet = false;
  bool dead_air = false;
};

// The health check's state: the microphone first, then the system track.
struct CaptureHealth {
  CaptureHealth(std::shared_ptr<HealthCounters> mic, std::shared_ptr<HealthCounters> system);
  std::array<TrackHealth, 2> entries;
  bool paused = false;
};

// One step at now_ms: the state changes since the last step as events, the
// microphone's first. While paused nothing is decided; the first step after
// a pause restarts every clock instead (a track that never delivered a
// system frame stays untouched), so a pause never counts as a stall,
// silence or dead air. A system track that never delivered is not watched.
std::vector<audio_engine::DeviceEvent> capture_health_step(CaptureHealth& state, std::uint64_t now_ms, bool paused);

}  // namespace tavik::live_pipeline

#include "tavik/live_pipeline/live_track_shared.h"
#include "tavik/live_pipeline/live_ui_event.h"

namespace tavik::live_pipeline {

class LiveRuntime;

struct CaptureHealthInputs {
  audio_engine::DeviceEventSender events;  // to the supervisor
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<HealthCounters> mic;
  std::shared_ptr<HealthCounters> system;
  std::shared_ptr<std::atomic<bool>> paused;
  LiveUiSender ui;
  LiveClockFn clock;
};

// The capture health task: once a second (missed seconds are caught up
// back to back) one capture_health_step; every event goes to the
// supervisor, and a microphone that died or went silent is also reported
// to the user (MicSilent, waiting for room in the UI channel). Runs until
// the runtime shuts down.
void spawn_capture_health(const std::shared_ptr<LiveRuntime>& runtime, CaptureHealthInputs inputs);

}  // namespace tavik::live_pipeline
