#pragma once
// The record stream of one capture source on a Connection, run on the
// calling thread until its stop flag is set or the stream fails.

#include <atomic>
#include <cstdint>
#include <string>

#include "pulse_connection.h"
#include "tavik/audio_engine/capture_stream.h"
#include "tavik/audio_engine/channel.h"

namespace tavik::audio_engine::pulse {

// What a source opens: the server source to record from and, for the
// monitor of an output, that output (the silence renderer plays there).
struct CaptureDevice {
  std::string source_name;
  std::string sink_name;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  bool loopback = false;
};

// Finds the device of a source: the default output's monitor for the
// loopback entry, the monitor of the output whose id matches for a
// Monitor source, the microphone whose id matches for a Mic source;
// SourceNotFound "{track} id={id}" when none matches.
AudioResult<CaptureDevice> resolve_capture_device(Connection& connection, const CaptureSource& source);

// Sets up the stream, sends success on `ready` (when given) and sets
// `started`, then captures until the stop flag is set (success, after the
// last frames were delivered) or the stream fails (the error; no frames
// are flushed). A set-up error is sent on `ready` and returned.
AudioResult<void> run_record_stream(Connection& connection, const CaptureDevice& device, Track track,
                                    const TrackCells& cells, const MicMode& mic_mode,
                                    const std::atomic<bool>& stop_flag, const Sender<AudioResult<void>>* ready,
                                    std::atomic<bool>* started);

}  // namespace tavik::audio_engine::pulse
