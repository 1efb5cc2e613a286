#pragma once
// The live recognition of one track while a recording runs. The track's
// task starts the primary live engine on the track's audio and watches it:
// an engine that fails after it produced text is restarted once; one that
// fails otherwise (or again) gives way to the next fallback engine; with
// none left the track goes on record-only. A track whose engine reports
// falling behind for three minutes without a minute's break is demoted to
// record-only. The user sees one line about it and the live mode label
// ("off" when the track's live transcription stops); the recording itself
// never depends on any of this, and a give-up keeps draining the audio.
//
// Each engine attempt's times are moved on by the audio earlier attempts
// of the track were given, so captions after a restart or a switch never
// jump back to the start of the recording.
//
// Thread contract: the task and its event consumer run on the live
// pipeline's runtime; each engine session runs on a thread of its own
// ("tavik-live-mic", "tavik-live-system"). LiveBackendState and
// ActiveEngineInfo are shared with the consumer behind their own locks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavik/audio_engine/channel.h"
#include "tavik/live_pipeline/live_track_shared.h"
#include "tavik/live_pipeline/live_ui_event.h"
#include "tavik/recorder_services/jsonl_sink.h"

namespace tavik::live_pipeline {

class LiveRuntime;
class LiveTranscriptWriter;

// A streak of falling-behind reports ends after this long without one;
// a streak this long demotes the track.
inline constexpr std::chrono::seconds BEHIND_GAP_ENDS_STREAK{60};
inline constexpr std::chrono::seconds BEHIND_STREAK_DEMOTES{180};
// Room of a track's event channel (engine sessions wait when it is full).
inline constexpr std::size_t LIVE_EVENT_CHANNEL_CAPACITY = 128;

inline constexpr std::string_view STOPPED_MESSAGE =
    "Live transcription stopped \u2014 recording continues. The transcript is produced when the recording ends.";
inline constexpr std::string_view PAUSED_MESSAGE =
    "Live transcription paused \u2014 this machine can't keep up. Recording continues; the transcript completes when "
    "the recording ends.";
// The switch line: "{failed model} failed to transcribe — switching to {next model}."
std::string switching_message(std::string_view failed_model, std::string_view next_model);

// "Mic" or "System" (for logs).
std::string_view live_track_name(LiveTrack track);

// The falling-behind streak of the current engine and whether it ever
// produced text; shared by a track's task and its consumer.
class LiveBackendState {
 public:
  explicit LiveBackendState(LiveClockFn clock = {}) : m_clock(std::move(clock)) {}

  // A FallingBehind report arrived (the consumer).
  void note_falling_behind();
  // True once the streak has lasted 180 s; a gap of 60 s since the last
  // report ends the streak (and answers false).
  bool sustained_falling_behind();
  // A new engine: no output yet, no streak.
  void reset_backend_state();

  std::atomic<bool> produced_output{false};

 private:
  LiveClockFn m_clock;
  std::mutex m_mutex;
  std::optional<std::chrono::steady_clock::time_point> m_behind_since;
  std::chrono::steady_clock::time_point m_behind_last{};
};

// The engine now transcribing a track: its fixed name and model label.
class ActiveEngineInfo {
 public:
  ActiveEngineInfo(std::string name, std::string model) : m_name(std::move(name)), m_model(std::move(model)) {}
  void set(std::string name, std::string model);
  std::pair<std::string, std::string> get() const;

 private:
  mutable std::mutex m_mutex;
  std::string m_name;
  std::string m_model;
};

// Held by each realtime task and released when it ends; nothing is ever
// sent. The pipeline's join waits until every guard is gone.
using CompletionSender = audio_engine::Sender<std::monostate>;
using CompletionReceiver = audio_engine::Receiver<std::monostate>;

struct RealtimeTrackInputs {
  LiveTrack track = LiveTrack::Mic;
  std::uint32_t sample_rate = 16000;
  LiveEngines engines;  // primary must be set
  std::shared_ptr<const std::vector<std::string>> vocabulary;
  std::shared_ptr<LiveTranscriptWriter> transcript;
  LiveUiSender ui;
  recorder_services::JsonlSinkHandle telemetry;  // may be disabled
  // Where the track's audio starts on the session timeline, in ms (only
  // its low 32 bits are used).
  std::shared_ptr<std::atomic<std::uint64_t>> track_offset_ms;
  std::shared_ptr<LevelHistory> levels;
  std::shared_ptr<EchoPool> echo_pool;
  LiveFrameReceiver source;
  CompletionSender completion;
  LiveClockFn clock;  // steady_clock when empty
};

// Logs "live pipeline: spawning realtime task for track {}" and starts the
// track's task on the runtime (detached).
void spawn_realtime_task(const std::shared_ptr<LiveRuntime>& runtime, RealtimeTrackInputs inputs);

}  // namespace tavik::live_pipeline
