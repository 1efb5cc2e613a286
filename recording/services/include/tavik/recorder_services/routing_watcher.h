#pragma once
// The routing watcher: a small thread beside each recording. Every 5 s it
// refreshes the session's heartbeat (so orphan recovery can tell a live
// recording from a crashed one) and, while the recording has only heard
// headphone-class output, asks whether the default output has become
// speaker-class. The first time it is (or the class cannot be told) it sets
// the recording's speaker latch, so that finalize runs echo cancellation.
// The latch is never cleared here; once it is set the watcher only keeps
// the heartbeat fresh.
//
// Log lines use the target recording::recorder.
//
// Thread contract: the context is moved into the thread; the latch is
// shared with the recorder and the supervisor (only ever set to true).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/recorder_services/recording_service.h"

namespace tavik::recorder_services {

inline constexpr const char* ROUTING_WATCHER_THREAD = "tavik-routing-watcher";

struct RoutingWatcherContext {
  std::filesystem::path heartbeat_path;
  std::shared_ptr<std::atomic<bool>> speaker_latch;
  // False when the echo-cancellation choice was fixed at start: the watcher
  // then only refreshes the heartbeat.
  bool probe_routing = false;
  // The class of the default output; empty: the audio server's default
  // sink (its form factor, bus and active port). An error counts as
  // Unknown.
  std::function<audio_engine::AudioResult<audio_engine::OutputClass>()> probe_output;
  // The refresh period and the step in which stop is noticed; tests
  // shorten them.
  std::chrono::milliseconds period{5000};
  std::chrono::milliseconds step{200};
};

// Starts the watcher thread; nothing (with a WARN line) when the thread
// cannot be started. Stopping it is noticed within one step.
std::unique_ptr<RecordingService> start_routing_watcher(RoutingWatcherContext context);

}  // namespace tavik::recorder_services
