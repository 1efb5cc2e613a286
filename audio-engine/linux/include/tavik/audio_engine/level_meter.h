#pragma once
// A live level meter of one capture source: a record stream of its own on
// the PulseAudio server (or PipeWire through pipewire-pulse) that reports
// the level of every block of audio while the user picks a microphone. It
// records nothing and shares nothing with a recording's capture.
//
// A microphone is metered from its source, an output from its sink's
// monitor (with the same silent keep-alive stream a loopback capture uses,
// so a suspended output still delivers), the default-output loopback entry
// from whatever output is the default when the meter opens.
//
// Thread contract: run_level_meter_stream blocks the calling thread (one
// thread per meter) until the stop token fires or the stream fails; the
// callback runs on that thread.

#include <chrono>
#include <functional>
#include <stop_token>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_source.h"

namespace tavik::audio_engine {

// The level of one block: linear, full scale 1.0, over every channel.
struct LevelReading {
  float rms = 0.0F;
  float peak = 0.0F;
};

// How much audio one reading covers: 50 ms, twenty readings a second.
inline constexpr std::chrono::milliseconds LEVEL_BLOCK{50};

// Opens the source and calls on_level once per block until the stop token
// fires (success) or the stream is lost (the error). Errors before the
// first reading: the server cannot be reached, the source is not listed
// (SourceNotFound), the stream cannot be opened.
AudioResult<void> run_level_meter_stream(const CaptureSource& source, std::stop_token stop,
                                         const std::function<void(const LevelReading&)>& on_level,
                                         std::chrono::milliseconds block = LEVEL_BLOCK);

}  // namespace tavik::audio_engine
