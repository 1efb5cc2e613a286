#pragma once
// Starting and restarting the capture stream of one track. The capture
// loop of a recording keeps one CaptureStreamHandle per track. The handle
// owns the track's cells (writer slot, frame tap, stream offset), so a
// microphone switch or a loopback re-bind continues the same chunk files
// and the same live stream: the new thread's frames land in the open
// writer, which fills the restart time with silence.
//
// The capture thread itself comes from the platform back end through a
// CaptureThreadSpawner: it starts a named thread that opens the source,
// reports ready (or its set-up error) within 5 s, and then delivers frames
// through deliver_capture_frames until the stop flag is set.
//
// Thread contract: spawn, respawn and stop are called on the capture
// loop's thread only; at no time do two threads write the same track.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/device_event.h"
#include "tavik/audio_engine/track_cells.h"

namespace tavik::audio_engine {

// How a microphone is opened: raw, or with the platform's own voice
// processing (echo cancellation against a reference output). The system
// track is always raw. reference_endpoint_id is the output the system
// track records (absent: the default output); the platform canceller runs
// only when that output is its reference. os_aec_active is written by the
// stream: true while the platform canceller runs, false after a fall-back
// to raw capture.
struct MicMode {
  enum class Kind : std::uint8_t { Raw, VoiceProcessing };
  Kind kind = Kind::Raw;
  std::optional<std::string> reference_endpoint_id;
  std::shared_ptr<std::atomic<bool>> os_aec_active;

  static MicMode raw() { return MicMode{}; }
  static MicMode voice_processing(std::optional<std::string> reference_endpoint_id,
                                  std::shared_ptr<std::atomic<bool>> os_aec_active) {
    return MicMode{Kind::VoiceProcessing, std::move(reference_endpoint_id), std::move(os_aec_active)};
  }
};

// A running capture thread. join() waits for it and returns its result;
// a thread that ended abnormally gives "{kind} capture thread panicked".
class CaptureThreadHandle {
 public:
  struct Outcome {
    std::mutex mutex;
    std::optional<AudioResult<void>> result;
  };

  CaptureThreadHandle(std::thread thread, std::shared_ptr<Outcome> outcome)
      : m_thread(std::move(thread)), m_outcome(std::move(outcome)) {}
  CaptureThreadHandle(CaptureThreadHandle&&) noexcept = default;
  CaptureThreadHandle& operator=(CaptureThreadHandle&&) noexcept = default;
  // An unjoined handle lets its thread run on by itself.
  ~CaptureThreadHandle();

  AudioResult<void> join(std::string_view kind);
  // Lets the thread run on by itself (a spawner that gave up on it).
  void detach();

 private:
  std::thread m_thread;
  std::shared_ptr<Outcome> m_outcome;
};

// Starts a thread named `name` (first 15 bytes) running body; the body's
// result becomes the handle's join result. An exception escaping the body
// counts as an abnormal end.
CaptureThreadHandle start_capture_thread(std::string name, std::function<AudioResult<void>()> body);

// Everything one capture thread is started with.
struct CaptureThreadArgs {
  std::string thread_name;
  CaptureSource source;
  Track track = Track::Mic;
  std::optional<DeviceEventSender> events;
  TrackCells cells;
  MicMode mic_mode;
  std::shared_ptr<std::atomic<bool>> stop_flag;
};

// The platform back end: starts the capture thread and waits for its ready
// signal (at most 5 s). A stream that dies while recording (stop flag not
// set) sends StreamDied on the events sender.
using CaptureThreadSpawner = std::function<AudioResult<CaptureThreadHandle>(CaptureThreadArgs args)>;

struct CaptureStreamHandle {
  std::optional<DeviceEventSender> events;
  CaptureSource source;
  MicMode mic_mode;
  std::string thread_name;
  std::shared_ptr<TrackWriterSlot> writer_slot;
  std::shared_ptr<FrameTap> frame_tap;
  std::shared_ptr<std::atomic<std::uint64_t>> stream_offset;
  std::shared_ptr<ChunkCell> chunk_cell;
  std::shared_ptr<TrackChunkStats> chunk_stats;
  // The track's mute cell; it outlives restarts, so a muted microphone
  // stays muted on the device it is switched to.
  std::shared_ptr<std::atomic<bool>> mute;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::optional<CaptureThreadHandle> thread;
  Track track = Track::Mic;
  CaptureThreadSpawner spawner;

  TrackCells cells() const {
    return TrackCells{writer_slot, frame_tap, stream_offset, chunk_cell, chunk_stats, mute};
  }
};

// Creates the track's writer slot, frame tap and stream offset and starts
// its first capture thread. On failure the new cells are released.
AudioResult<CaptureStreamHandle> spawn_capture_for_source(CaptureThreadSpawner spawner, std::string thread_name,
                                                          CaptureSource source, Track track,
                                                          std::optional<DeviceEventSender> events,
                                                          std::shared_ptr<ChunkCell> chunk_cell,
                                                          std::shared_ptr<TrackChunkStats> chunk_stats,
                                                          MicMode mic_mode);

// Stops the running thread (its result is dropped) and starts a new one on
// new_source with the same cells. On failure the handle keeps its old
// source and has no running thread; a later restart joins nothing.
AudioResult<void> respawn_capture_for_source(CaptureStreamHandle& handle, CaptureSource new_source);

// Sets the stop flag and joins the thread; its result, or success when no
// thread runs. kind is "mic" or "system".
AudioResult<void> stop_capture_stream(CaptureStreamHandle& handle);

}  // namespace tavik::audio_engine
