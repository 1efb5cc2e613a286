#pragma once
// One live naming worker per named track of a recording: a low-priority
// thread "live-names-<track>" that follows the track's chunk files,
// feeds the streaming diarizer and the track's slot engine, sends the
// engine's updates to the sink and keeps the track's overlay file: after
// every 60 seconds of audio and once more at its end. It is steered only
// through its control block: stop (read what is left, finish, write the
// overlay) and cancel (drop everything, write nothing more).
//
//   WorkerHandle worker = spawn_live_names_worker(config, std::move(source), sink);
//   request_stop(*worker.control);
//   if (!wait_worker_done(worker, deadline)) cancel_worker(worker);
//
// Thread contract: spawn and wait from any thread. The sink is called on
// the worker's thread. Cancel is set only under the overlay write lock, so
// once cancel_worker returns no overlay write runs or can start.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tavik/live_names/capture_reader.h"
#include "tavik/live_names/slot_engine.h"

namespace tavik::live_names {

using LiveSpeakersSink = std::function<void(const LiveSpeakersEvent&)>;
using EncoderLoader = std::function<std::expected<std::unique_ptr<SlotEncoder>, std::string>()>;

// The speaker encoder of voiceprint matching (half the logical CPUs).
std::expected<std::unique_ptr<SlotEncoder>, std::string> load_slot_encoder();

inline constexpr std::size_t DIARIZER_THREADS = 2;
inline constexpr double UPDATE_EVERY_AUDIO_S = 1.0;
inline constexpr double OVERLAY_EVERY_AUDIO_S = 60.0;
inline constexpr double ANCHOR_GAP_S = 0.1;
inline constexpr std::chrono::milliseconds IDLE_SLEEP{250};

struct WorkerConfig {
  std::string session_id{};
  std::filesystem::path session_root{};
  std::filesystem::path model_dir{};
  SharedVoices voices{};
  LiveTrack track = LiveTrack::System;
  EncoderLoader load_encoder = load_slot_encoder;
  // How long a pass that brought no audio waits before the next one; a
  // stop or cancel ends the wait at once.
  std::chrono::milliseconds idle_sleep = IDLE_SLEEP;
};

struct WorkerControl {
  std::atomic<bool> stop{false};
  std::atomic<bool> cancel{false};
  std::mutex write_lock{};
  std::mutex done_mutex{};
  std::condition_variable done_changed{};
  bool done = false;
  // Wakes the worker's idle wait; the flags are the condition.
  std::mutex wake_mutex{};
  std::condition_variable wake{};
};

// Sets stop and wakes the worker from its idle wait, so the drain starts
// at once.
void request_stop(WorkerControl& control);

struct WorkerHandle {
  std::shared_ptr<WorkerControl> control{};
  std::thread thread{};  // not joinable when no thread was started

  WorkerHandle() = default;
  WorkerHandle(WorkerHandle&&) noexcept = default;
  WorkerHandle& operator=(WorkerHandle&&) noexcept;
  // Releasing a handle without waiting leaves the worker to end alone.
  ~WorkerHandle();
};

// Starts the worker. Without both model files in config.model_dir no
// thread starts: the overlay says "not_downloaded" and the handle is done.
WorkerHandle spawn_live_names_worker(WorkerConfig config, std::unique_ptr<CaptureSource> source,
                                     LiveSpeakersSink sink);

// True when the worker ended by the deadline (its thread is then joined).
bool wait_worker_done(WorkerHandle& handle, std::chrono::steady_clock::time_point deadline);

// Sets cancel under the overlay write lock and wakes the worker from its
// idle wait, so it ends without polling again.
void cancel_worker(WorkerHandle& handle);

// The overlay of a track whose diarizer never ran.
Overlay failed_track_overlay(std::string model, std::string failure);

// The thread body (exposed for tests that run it on their own thread).
void run_live_names_worker(const WorkerConfig& config, CaptureSource& source, const LiveSpeakersSink& sink,
                           WorkerControl& control);

}  // namespace tavik::live_names
