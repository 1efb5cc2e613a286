#pragma once
// Capture streams on the PulseAudio server (or PipeWire through
// pipewire-pulse): one record stream per source, on a thread of its own,
// delivering 16 kHz frames into the track's cells (track_cells.h).
//
// A microphone is recorded from its source; an output from its sink's
// monitor, with a silent playback stream on the same sink that keeps the
// monitor delivering while nothing plays; the default-output loopback
// entry records the monitor of whatever output is the default when the
// stream opens. The stream never follows its device elsewhere: when the
// device goes away the stream ends, and a stream that ends that way while
// recording sends StreamDied on its events sender.
//
// A microphone asked for voice processing takes the OS path when its
// source is the sound server's echo-cancel filter and that filter takes
// its reference from the output the system track records
// (communications_mode.h): os_aec_active becomes true and the software
// echo cancellation stands aside. Any other source declines, writes false
// into os_aec_active and is captured raw; the software echo cancellation
// stays in charge.

#include <chrono>
#include <cstdint>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/capture_stream.h"
#include "tavik/audio_engine/wav_frame_writer.h"

namespace tavik::audio_engine {

// How long a spawner waits for a new capture thread's ready signal.
inline constexpr std::chrono::seconds CAPTURE_READY_WAIT{5};

// Starts a capture thread named args.thread_name (first 15 bytes) and waits
// for it to open its source: the thread's handle, its set-up error, or
// "{name}: WASAPI init timed out (no ready signal in 5 s)" (the thread is
// then told to stop and left to end by itself). Called on the capture
// loop's thread.
AudioResult<CaptureThreadHandle> spawn_pulse_capture_thread(CaptureThreadArgs args);

// The spawner to hand to spawn_capture_for_source.
CaptureThreadSpawner pulse_capture_spawner();

// Records one source for `duration` into a writer on `target`, on the
// calling thread, raw, with no chunk and no live tap. Errors finding the
// source or creating the writer return at once; once capture has begun
// the call lasts at least the duration, and the writer is finished (its
// target holds every frame, the resampler's last ones included) before it
// returns.
AudioResult<void> open_preview_capture(const CaptureSource& source, std::chrono::nanoseconds duration,
                                       WriterTarget target);

}  // namespace tavik::audio_engine
