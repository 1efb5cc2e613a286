#pragma once
// The recorder's fields, shared by the files that implement its start,
// chunks, controls and stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tavik/audio_engine/frame_tap.h"
#include "tavik/audio_engine/topology_hub.h"
#include "tavik/audio_engine/track_cells.h"
#include "tavik/platform/heap_release.h"
#include "tavik/recorder/capture_engine.h"
#include "tavik/recorder/recorder.h"
#include "tavik/recorder_services/jsonl_sink.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/system_sleep/sleep_inhibit.h"

namespace tavik::recorder {

inline constexpr const char* LOG_TARGET = "recording::recorder";

// Manifest changes the recorder has made but not yet written: the entries
// of chunks whose files are being (or are about to be) recorded, entries of
// chunks the capture engine could not open after all, and the ends of
// closed chunks. Applying them is idempotent, so they are applied to every
// fresh read of manifest.json until a write succeeds.
struct PendingManifest {
  std::vector<std::uint32_t> dropped;
  std::vector<recording::ChunkManifest> opened;
  struct ClosedEntry {
    std::uint32_t index = 0;
    std::function<void(recording::ChunkManifest&)> apply;
  };
  std::vector<ClosedEntry> closed;
  // Changes of the recorder's owner (a segment's end at a pause), applied
  // last and in order.
  std::vector<std::function<void(recording::SessionManifest&)>> changes;

  bool empty() const { return dropped.empty() && opened.empty() && closed.empty() && changes.empty(); }
  void apply(recording::SessionManifest& manifest) const;
};

// The virtual capture sink's record behind its lock.
struct VirtualSink {
  std::mutex mutex;
  std::string description;
};

struct RecorderParts {
  // A trim of the heap waits while the recording runs (its live captions
  // allocate in the arenas a trim locks); first, so it goes last.
  platform::HeapReleaseHold heap_release_hold;
  session_store::SessionFolder session;
  RecorderLimits limits;
  RecorderState state = RecorderState::Recording;

  bool chunk_open = false;
  std::int64_t chunk_started_at = 0;
  std::int64_t rotation_retry_at = 0;
  PendingManifest pending;
  std::int64_t manifest_retry_at = 0;
  // The largest chunk index ever asked of the capture engine: a chunk whose
  // entry never reached the manifest still owns its index and folder.
  std::uint32_t last_index = 0;
  // Whether the open chunk's write failure was handed on as a notice.
  bool write_failure_reported = false;

  std::optional<CaptureEngine> capture;
  std::unique_ptr<LivePipelineRun> live;
  std::unique_ptr<RecordingService> supervisor;
  std::optional<AudioNoticeReceiver> notices;
  std::unique_ptr<RecordingService> proc_sampler;
  std::unique_ptr<RecordingService> routing_watcher;
  std::filesystem::path heartbeat_path;
  std::chrono::steady_clock::time_point started_at;

  std::shared_ptr<std::atomic<bool>> speaker_latch;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> system_sound_seen;
  std::shared_ptr<std::atomic<bool>> live_aec_engaged;
  std::shared_ptr<std::atomic<bool>> mic_muted;
  std::shared_ptr<std::atomic<bool>> voice_processed;
  std::shared_ptr<audio_engine::TrackChunkStats> mic_stats;
  std::shared_ptr<audio_engine::TrackChunkStats> system_stats;
  MicChangeSender mic_change;
  std::shared_ptr<SharedActiveMic> active_mic;
  std::shared_ptr<DeviceRegistry> registry;
  std::shared_ptr<OwnVolumeWrites> own_volume_writes;
  std::shared_ptr<std::atomic<float>> env_min;
  std::shared_ptr<MicActivity> mic_activity;
  recorder_services::JsonlSinkHandle flight_recorder;
  recorder_services::JsonlSinkHandle telemetry;
  std::optional<audio_engine::TopologySubscription> topology_subscription;
  std::optional<audio_engine::FrameTapSender> mic_tap;
  std::optional<audio_engine::FrameTapSender> system_tap;
  std::shared_ptr<VirtualSink> virtual_sink;
  std::optional<system_sleep::SleepInhibitGuard> sleep_inhibit;
  std::function<LevelHints(const std::string&, bool)> level_hints;
};

// Chunks (chunk_lifecycle.cpp).
RecordingResult<void> open_chunk(RecorderParts& r);
// Records the end of a closed chunk from what its writers held (none: the
// engine did not answer; the counters stand in).
RecordingResult<void> close_chunk(RecorderParts& r, const std::optional<audio_engine::ClosedChunk>& closed);
// Writes what is pending, applied to a fresh read of the manifest.
RecordingResult<void> sync_manifest(RecorderParts& r);
// A change applied to a fresh read of the manifest, kept for a later write
// when it fails.
RecordingResult<void> rewrite_manifest(RecorderParts& r,
                                       const std::function<void(recording::SessionManifest&)>& change);

// Asks the engine to close the chunk and waits (bounded) for its answer;
// none when it did not answer in time (recorder_controls.cpp).
RecordingResult<std::optional<audio_engine::ClosedChunk>> request_chunk_close(RecorderParts& r);

// Releases what start or stop left, in order (recorder_stop.cpp).
void release_parts(RecorderParts& r);

// Milliseconds since the recording's start, at least 1.
std::uint64_t recording_ms(const RecorderParts& r);

}  // namespace tavik::recorder
