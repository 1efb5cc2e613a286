#pragma once
// WavFrameWriter places the 20 ms frames of one capture track on the
// timeline of one chunk track file (or of an in-memory sample list): every
// frame goes where its capture time says, measured from the moment the
// writer was opened, with silence written in front of it when the capture
// stream lost time. A stalled or restarted device therefore leaves silence
// in its track instead of shifting the rest of it.
//
// Only the shared format is accepted: 16000 Hz mono 16-bit, 320-sample
// frames.
//
// Thread contract: a writer belongs to one thread at a time (the capture
// thread writes, the capture loop creates and finishes it under the track's
// writer slot). A shared buffer is locked for each append and each read.
// Writing a frame allocates nothing (log lines aside).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_clock.h"
#include "tavik/audio_engine/track_sink.h"

namespace tavik::audio_engine {

// Samples shared between a writer and whoever reads them.
struct SharedSampleBuffer {
  mutable std::mutex mutex;
  std::vector<std::int16_t> samples;
};

// Where a writer writes: a track file (created through the opener) or a
// shared sample buffer.
class WriterTarget {
 public:
  static WriterTarget file(std::filesystem::path path, TrackSinkOpener opener = open_plain_wav_sink);
  static WriterTarget shared(std::shared_ptr<SharedSampleBuffer> buffer);

 private:
  friend class WavFrameWriter;
  WriterTarget() = default;
  std::filesystem::path m_path;
  TrackSinkOpener m_opener;
  std::shared_ptr<SharedSampleBuffer> m_buffer;
};

// Longest capture gap (and first-frame delay) filled with silence; longer
// ones are taken for clock faults.
inline constexpr std::uint64_t MAX_FILL_SECONDS = 1800;
// A started track fills gaps of at least this many samples (200 ms).
inline constexpr std::uint64_t GAP_FILL_THRESHOLD_SAMPLES = 3200;

class WavFrameWriter {
 public:
  // Refuses any rate but 16000 ("WavFrameWriter only supports 16 kHz; got
  // N"); a file that cannot be created is an Io error. The clock is kept by
  // reference and must outlive the writer.
  static AudioResult<WavFrameWriter> create(WriterTarget target, std::uint32_t sample_rate,
                                            const CaptureClock& clock = system_capture_clock());

  WavFrameWriter(WavFrameWriter&&) noexcept;
  WavFrameWriter& operator=(WavFrameWriter&&) noexcept;
  ~WavFrameWriter();

  // Places and writes one frame of exactly 320 samples. host_ns is the
  // frame's capture time on the capture clock, 0 when unknown.
  AudioResult<void> write_frame(std::span<const std::int16_t> samples, std::uint64_t host_ns);

  // The position of the next sample on the track's timeline.
  std::uint64_t samples_written() const;

  // The silence a capture gap put in front of the last frame written, in
  // samples (0 when the frame followed on, or when the silence only aligned
  // the track's first frame with the writer's opening). Whoever follows the
  // track beside its file (the live tap) needs it to keep the same timeline.
  std::uint64_t gap_before_last_frame() const { return m_last_gap; }

  // Appends count zero samples.
  AudioResult<void> write_silence(std::uint64_t count);

  // Makes this writer continue the timeline of the writer it replaces when
  // a chunk rotates: its first sample stands where the previous file's
  // last sample ended, so no alignment silence goes in front of it and no
  // frame is lost or doubled at the boundary; a real capture gap is still
  // filled. A previous writer that never got a frame leaves this one
  // aligned with its own opening. Call before the first frame.
  void continue_timeline_of(const WavFrameWriter& previous);

  // Completes and closes the file (or releases the buffer). Later frames
  // fail with "writer closed"; a second finish does nothing.
  base::IoResult<void> finish();

  bool is_closed() const { return m_sink == nullptr && m_buffer == nullptr; }
  std::uint64_t opened_at_counter_ns() const { return m_opened_at_counter_ns; }

 private:
  WavFrameWriter(std::unique_ptr<TrackSink> sink, std::shared_ptr<SharedSampleBuffer> buffer,
                 const CaptureClock& clock);

  AudioResult<void> place_by_capture_time(std::uint64_t host_ns);
  AudioResult<void> place_first_frame_without_time();

  std::unique_ptr<TrackSink> m_sink;
  std::shared_ptr<SharedSampleBuffer> m_buffer;
  const CaptureClock* m_clock;
  std::uint64_t m_opened_at_mono_ns = 0;
  std::uint64_t m_opened_at_counter_ns = 0;
  std::uint32_t m_sample_rate = 16000;
  bool m_started = false;
  std::uint64_t m_last_gap = 0;
};

}  // namespace tavik::audio_engine
