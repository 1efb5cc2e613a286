#pragma once
// The capture engine of a recording: one owned thread ("tavik-capture")
// that owns both capture streams of the audio engine, the microphone thread
// "tavik-wasapi-mic" and the system-audio thread "tavik-wasapi-system". It
// resolves both sources, starts both streams, reports ready, and then
// serves the recording's control requests one at a time, in order:
//
// - OpenChunk: new track files for both tracks, swapped in for the old ones
//   (a rotation) without losing or repeating a frame; answered with what
//   the replaced chunk held, or with the open's error.
// - CloseChunk: both track files closed; answered (when asked) with what
//   they hold.
// - SetMicTap / SetSystemTap: the live pipeline's frame taps, attached or
//   detached.
// - SwitchMic: the microphone stream restarted on another device, falling
//   back to the previous one when the new one cannot start; the open chunk
//   file continues either way.
// - ReopenSystem: the system stream restarted, so the default-output
//   loopback binds to whatever output is the default now.
// - SetMicMuted: the microphone track records zeros while muted (the
//   device's own level and mute flag are never touched).
// - Shutdown, or every sender gone: both streams stopped and joined.
//
// Log lines use the target audio_engine::wasapi.
//
// Thread contract: start and stop from the owner's thread; requests from
// any thread through the control sender. The engine thread owns both
// streams; nobody else starts or stops them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_control.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/capture_stream.h"
#include "tavik/audio_engine/device_event.h"
#include "tavik/audio_engine/track_cells.h"
#include "tavik/audio_engine/track_sink.h"
#include "tavik/base/bounded_thread.h"

namespace tavik::recorder {

namespace detail {
struct EngineOutcome;
}

inline constexpr const char* CAPTURE_ENGINE_THREAD = "tavik-capture";
inline constexpr const char* MIC_CAPTURE_THREAD = "tavik-wasapi-mic";
inline constexpr const char* SYSTEM_CAPTURE_THREAD = "tavik-wasapi-system";

// Where the engine's streams, source lists and track files come from. The
// audio server's by default; tests put their own in.
struct CaptureBackend {
  audio_engine::CaptureThreadSpawner spawner;
  std::function<audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>()> list_sources;
  audio_engine::TrackSinkOpener track_sink;
  // The node name of the system's default microphone, if any.
  std::function<std::optional<std::string>()> default_input;

  // PulseAudio streams and sources; track files sealed in a session folder.
  static CaptureBackend pulse();
};

// Everything the engine thread is started with.
struct CaptureEngineStart {
  // Handed to both streams for their death reports.
  std::optional<audio_engine::DeviceEventSender> stream_events;
  std::shared_ptr<audio_engine::TrackChunkStats> mic_stats;
  std::shared_ptr<audio_engine::TrackChunkStats> system_stats;
  std::uint32_t mic_source_id = 0;
  std::uint32_t system_source_id = 0;
  std::uint32_t sample_rate = 16000;
  // Open the microphone through the platform's voice processing when it
  // offers one.
  bool voice_processing = false;
  CaptureBackend backend = CaptureBackend::pulse();
};

// How the engine thread ended, or why it never got ready.
struct EngineEnd {
  enum class Kind : std::uint8_t {
    Clean,      // served until Shutdown or a closed channel; streams joined
    Failed,     // set-up failed or a stream's join reported an error
    Abnormal,   // an exception ended the thread, or it ended without a word
    Abandoned,  // still running when the wait's limit passed; left to end on its own
  };
  Kind kind = Kind::Clean;
  std::optional<audio_engine::AudioError> error;  // Failed only
};

class CaptureEngine {
 public:
  // Starts the engine thread and waits at most `ready_limit` for its ready
  // message. On failure the thread has ended (Failed, Abnormal), or, when
  // it did not get ready in time, it has been told to give up and is left
  // to end on its own (Abandoned).
  static std::expected<CaptureEngine, EngineEnd> start(CaptureEngineStart start, std::chrono::milliseconds ready_limit);

  CaptureEngine(CaptureEngine&&) noexcept = default;
  CaptureEngine& operator=(CaptureEngine&&) noexcept = default;
  // Releases the control sender, which ends the engine; waits for it with
  // the default limit.
  ~CaptureEngine();

  const audio_engine::CaptureControlSender& control() const { return *m_control; }
  // True while the microphone is captured through the platform's voice
  // processing.
  const std::shared_ptr<std::atomic<bool>>& voice_processed() const { return m_voice_processed; }

  // Drops this handle's control sender; the engine ends once every other
  // copy is gone too.
  void release_control() { m_control.reset(); }
  // Waits at most `limit` for the engine thread to end and says how it
  // ended. Call after Shutdown was sent or the control sender released.
  EngineEnd join_for(std::chrono::milliseconds limit);

 private:
  CaptureEngine() = default;

  std::optional<audio_engine::CaptureControlSender> m_control;
  std::shared_ptr<std::atomic<bool>> m_voice_processed;
  std::shared_ptr<detail::EngineOutcome> m_outcome;
  base::BoundedThread m_thread;
};

}  // namespace tavik::recorder
