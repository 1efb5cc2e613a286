#pragma once
// The recorder: the object one recording is. It creates the session folder
// and its manifest, records the microphone and the system audio into
// numbered chunks ("chunks/0001/mic.wav" and "system.wav", rotated every
// 300 s), keeps the heartbeat and telemetry.jsonl, and holds every thread
// of the recording (capture engine, routing watcher, supervisor, process
// sampler, live pipeline) and the sleep inhibition until it is stopped.
//
//   auto recorder = TRY(start_recorder(std::move(config)));   // Recording, chunk 1 open
//   ... every tick: rotate_chunk_if_due(*recorder), drain_audio_notices(*recorder)
//   TRY(pause_recorder(*recorder)); TRY(resume_recorder(*recorder));
//   auto folder = TRY(stop_recorder(std::move(recorder), /*keep=*/true));
//
// States: Recording -> Paused -> Recording ... -> Stopped (stop consumes
// the recorder). Every manifest change re-reads manifest.json, applies the
// change and writes it only when the text changed; a change whose write
// failed is kept and written again, so a chunk being recorded always ends
// up named in the manifest and its index is never used twice.
//
// Log lines use the target recording::recorder.
//
// Thread contract: one owner thread at a time (recording control
// serialises every call under its lock); never an async runtime's worker,
// because start and stop wait for threads (each wait with a limit).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tavik/recorder/audio_notice.h"
#include "tavik/recorder/recorder_config.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/session_store/recording_error.h"

namespace tavik::recorder {

using session_store::RecordingError;
template <class T>
using RecordingResult = session_store::RecordingResult<T>;

enum class RecorderState : std::uint8_t { Idle = 0, Recording = 1, Paused = 2, Stopped = 3 };

// "Idle", "Recording", "Paused", "Stopped".
std::string_view recorder_state_name(RecorderState state);

struct RecorderParts;

class Recorder {
 public:
  explicit Recorder(std::unique_ptr<RecorderParts> parts);
  // Releases whatever stop_recorder did not (see recorder_stop.cpp).
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  RecorderState state() const;
  const std::filesystem::path& session_dir() const;
  // The manifest as last written (or, after a failed write, as it will be).
  const recording::SessionManifest& manifest() const;
  // True while a chunk's files are being written.
  bool chunk_open() const;

  RecorderParts& parts() { return *m_parts; }
  const RecorderParts& parts() const { return *m_parts; }

 private:
  std::unique_ptr<RecorderParts> m_parts;
};

// Starts a recording: session folder and manifest, heartbeat, telemetry,
// the threads, the sleep inhibition, and chunk 1 open. Errors:
// "session directory already exists: {}" (nothing started), the heartbeat's
// I/O error, the capture engine's error (or "worker thread panicked or
// exited unexpectedly"), a tap error, the live pipeline's I/O error, and
// the first chunk's error (after a full teardown).
RecordingResult<std::unique_ptr<Recorder>> start_recorder(RecorderConfig config);

// Recording -> Paused: closes the chunk, detaches the live taps, refreshes
// the heartbeat. A manifest or heartbeat write that fails (a full drive)
// does not undo or fail the pause: it is logged, and the manifest change
// stays pending until a write succeeds.
RecordingResult<void> pause_recorder(Recorder& recorder);
// Paused -> Recording: re-attaches the taps, opens a new chunk, refreshes
// the heartbeat. When the chunk cannot be opened the recorder stays paused
// and the error is returned.
RecordingResult<void> resume_recorder(Recorder& recorder);

// A change of manifest.json made by the recorder's owner (a segment's end
// at a pause): applied to the manifest in memory at once and written with
// the recorder's own pending changes; when the write fails (a full drive)
// it stays pending and is written by a later rotate_chunk_if_due, so it
// reaches the file as soon as a write succeeds. The change must give the
// same manifest when it is applied again. The error is the write's.
RecordingResult<void> change_recorder_manifest(Recorder& recorder,
                                               std::function<void(recording::SessionManifest&)> change);

// Opens the next chunk when the open one has run its length (300 s); true
// when it rotated. Also writes a manifest change that failed earlier.
RecordingResult<bool> rotate_chunk_if_due(Recorder& recorder);

// The user's microphone switch. The hints are the new microphone's
// (recording control looks them up); absent ones reset to the defaults.
RecordingResult<void> switch_recorder_mic(Recorder& recorder, const audio_engine::CaptureSource& source,
                                          std::optional<float> env_min_hint, std::optional<std::int16_t> floor_hint);

// Whether the system track carried sound since the last call (false
// without a live pipeline); clears the mark.
bool take_system_sound_seen(Recorder& recorder);

// True when the capture engine's microphone runs with the system's voice
// processing (communications mode); false without a capture engine.
bool recorder_voice_processed(const Recorder& recorder);

// Mutes or unmutes the microphone track: while muted it records zeros. The
// device's own level and mute flag are never touched. Always true.
bool set_recorder_mic_muted(Recorder& recorder, bool muted);

// The notices received since the last call, oldest first, then, once per
// chunk, RecordingWriteFailed for a chunk file that refused a frame. Never
// waits.
std::vector<AudioNotice> drain_audio_notices(Recorder& recorder);

// The recorded time in milliseconds: the chunks' lengths (paused time is
// in no chunk).
std::uint64_t compute_recorded_ms(const Recorder& recorder);

// Ends the recording: closes the chunk, stops every thread (each wait with
// a limit), writes the telemetry end record and, with `keep`, closes the
// recording segment and sets aec_mode; removes the heartbeat. The session
// folder's path, or the first error (the heartbeat then stays).
RecordingResult<std::filesystem::path> stop_recorder(std::unique_ptr<Recorder> recorder, bool keep);

}  // namespace tavik::recorder
