#pragma once
// Live echo cancellation: the microphone hears what the speakers play, so
// before live recognition the system loopback (the far end) is taken out
// of the microphone, 10 ms at a time, with webrtc-audio-processing's echo
// canceller. The two streams are lined up on the capture clock (their
// capture stamps), corrected by cross-correlation probes of the echo
// itself, and re-anchored when the reference drifts out of its window.
// The canceller is armed only while the output is a loudspeaker and the
// operating system's voice processing (which cancels echo itself) is off,
// and it cancels only while the far end carries signal; otherwise the
// microphone passes through unchanged. At most 90 ms of microphone audio
// is held back waiting for the far end, and only while the far end is
// less than a second behind. A far end that stops arriving for 30 s is
// reported (SystemAudioLost), and again when it is back.
//
// The output also goes, by chunk offset, to the chunk's live echo-cancelled
// microphone file (live_aec_wav.h) when the recording keeps one; a
// microphone that stops (a pause) releases its file at the next tick. The
// flight recorder gets the gain's, the clocks' and the canceller's state
// every 5 s of audio and every alignment probe.
//
// The system track's anchoring places the system stream on the session
// timeline: its first captured block is measured against the
// microphone's first one.
//
// Thread contract: LiveEcho and SystemAnchor belong to one task each; the
// microphone time origin is set once by the echo task and read by the
// anchoring task; LevelHistory takes its own lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik/live_pipeline/live_aec_wav.h"
#include "tavik/live_pipeline/live_track_shared.h"
#include "tavik/live_pipeline/mic_stage.h"
#include "tavik/recorder/audio_notice.h"
#include "tavik/recorder_services/jsonl_sink.h"

namespace tavik::denoise {
class EchoCanceller;
}

namespace tavik::live_pipeline {

class LiveRuntime;

inline constexpr std::size_t AEC_FRAME_SAMPLES = 160;  // 10 ms at 16 kHz
inline constexpr std::size_t FAR_RING_SAMPLES = 80000;
inline constexpr std::size_t AEC_HISTORY_SAMPLES = 32000;
inline constexpr std::size_t AEC_MAX_HOLD_SAMPLES = 1440;  // 90 ms
inline constexpr std::uint64_t MIC_JUMP_RESYNC_SAMPLES = 32000;

// A bounded ring of samples that knows the timeline position of its oldest
// sample.
class PositionedRing {
 public:
  explicit PositionedRing(std::size_t max_len) : m_max_len(max_len) {}
  // Appends a positioned block: a gap is filled with zeros (a gap longer
  // than the ring restarts it), audio before the end is skipped, and the
  // oldest samples beyond the ring's size leave.
  void append_at(std::uint64_t position, std::span<const std::int16_t> samples);
  // Fills `out` with the ring's audio for [a, a + out.size()) (zeros where
  // it has none) and drops its samples before a + out.size(); false (and
  // nothing changed) when the ring holds nothing at or after a.
  bool take_frame_at(std::uint64_t a, std::span<std::int16_t> out);
  bool empty() const { return m_samples.empty(); }
  std::size_t size() const { return m_samples.size(); }
  std::uint64_t start() const { return m_start; }
  std::uint64_t end() const { return m_start + m_samples.size(); }
  const std::deque<std::int16_t>& samples() const { return m_samples; }

 private:
  std::size_t m_max_len;
  std::uint64_t m_start = 0;
  std::deque<std::int16_t> m_samples;
};

// The capture time (ns) of the first microphone block that had one; set
// once, read by the system track's anchoring.
class MicTimeOrigin {
 public:
  void set_once(std::uint64_t host_ns);
  std::optional<std::uint64_t> get() const;

 private:
  std::atomic<std::uint64_t> m_ns{0};
};

// The alignment probes' bookkeeping: which measured echo offsets count and
// the offset they agree on. A measurement counts when its correlation peak
// is sure (ratio at least 10), or fair (at least 5) and within 320 samples
// of the measurement before it; of the last three that counted, the median
// (of two, the larger) is the agreed offset.
class ProbeHistory {
 public:
  struct Verdict {
    bool accepted = false;
    // The agreed offset, when at least two measurements counted and it lies
    // more than 160 samples from `current`.
    std::optional<std::int64_t> apply;
  };
  Verdict add(std::int64_t offset, float ratio, std::int64_t current);
  std::size_t accepted() const { return m_accepted.size(); }

 private:
  std::vector<std::int64_t> m_accepted;  // the last three, oldest first
  std::optional<std::int64_t> m_previous;
};

using CancellerFactory = std::function<std::expected<denoise::EchoCanceller, std::string>()>;

struct LiveEchoInputs {
  std::shared_ptr<std::atomic<bool>> speakers;
  std::shared_ptr<std::atomic<bool>> voice_processed;
  std::shared_ptr<LevelHistory> levels;
  std::shared_ptr<std::atomic<float>> env_min;
  recorder::AudioNoticeSender notices;
  std::shared_ptr<MicTimeOrigin> origin;
  LiveClockFn clock;                // the underrun streak's and the file warnings' clock
  CancellerFactory make_canceller;  // denoise::EchoCanceller::create when empty
  // The metrics.jsonl sink; none writes nothing.
  recorder_services::JsonlSinkHandle flight_recorder;
  // The chunks' live echo-cancelled microphone files; none when the
  // recording keeps none.
  std::unique_ptr<LiveAecWriter> live_aec;
};

// The echo canceller's state machine, fed frame by frame.
class LiveEcho {
 public:
  explicit LiveEcho(LiveEchoInputs inputs);
  ~LiveEcho();
  LiveEcho(const LiveEcho&) = delete;
  LiveEcho& operator=(const LiveEcho&) = delete;

  void on_mic(const TapFrame& frame);
  void on_far(const TapFrame& frame);
  // Processes what can be processed now; the batch for recognition with
  // its gain, none when nothing was. `final`: the microphone has ended,
  // nothing waits for the far end any more.
  std::optional<LiveFrame> pump(bool final = false);
  // The one-second tick: a live AEC file that got no microphone frame
  // since the previous tick is closed.
  void tick();
  // Closes the open live AEC file (the microphone has ended).
  void close_file();
  bool file_open() const { return m_in.live_aec && m_in.live_aec->is_open(); }

  std::uint64_t underruns() const { return m_underruns; }
  bool armed() const { return m_armed; }
  bool engaged() const { return m_armed && m_canceller != nullptr && m_live; }
  bool has_canceller() const { return m_canceller != nullptr; }
  std::int64_t total_offset() const { return m_clock_offset + m_acoustic; }
  std::size_t queued() const { return m_queue.size(); }

 private:
  void update_clock_offset(std::uint64_t p);
  void armed_frame(std::uint64_t p, std::uint64_t t, std::span<std::int16_t> frame);
  void unarmed_frame(std::uint64_t p, std::uint64_t t);
  void probe(std::uint64_t p);
  void warn_underrun(bool counts, bool cancelling, std::uint64_t p);
  void underrun_streak();
  void reference_back();
  void write_file(std::uint64_t p, std::span<const std::int16_t> frame);
  void file_warning(std::string_view operation, const std::string& error);
  void write_metrics(float gain, float peak, float env_min);

  // One received microphone frame that belongs to a chunk.
  struct ChunkSegment {
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    std::uint64_t chunk_offset = 0;
    std::uint32_t chunk_index = 0;
  };

  LiveEchoInputs m_in;
  std::unique_ptr<denoise::EchoCanceller> m_canceller;
  std::deque<std::int16_t> m_queue;
  std::uint64_t m_queue_start = 0;
  std::deque<std::int16_t> m_mic_history;
  PositionedRing m_far{FAR_RING_SAMPLES};
  PositionedRing m_reference_history{AEC_HISTORY_SAMPLES};
  std::int64_t m_clock_offset = 0;
  std::int64_t m_acoustic = 0;
  std::uint64_t m_mic_anchor_ns = 0;
  std::uint64_t m_mic_anchor_position = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> m_system_anchor;  // (host ns, position)
  std::uint32_t m_out_of_window = 0;
  bool m_far_seen = false;
  std::optional<std::uint64_t> m_far_newest_end;
  bool m_armed = false;
  std::uint32_t m_silent_frames = 0;
  bool m_live = false;
  bool m_current_state = false;
  bool m_logged_state = false;
  std::uint32_t m_flips = 0;
  std::optional<std::uint64_t> m_last_state_log;
  std::uint64_t m_underruns = 0;
  std::optional<std::uint64_t> m_last_underrun_warning;
  std::uint32_t m_suppressed_underruns = 0;
  std::optional<std::chrono::steady_clock::time_point> m_streak_start;
  std::optional<std::chrono::steady_clock::time_point> m_last_underrun;
  bool m_lost_sent = false;
  std::uint64_t m_next_probe = AEC_HISTORY_SAMPLES;
  ProbeHistory m_probes;
  float m_envelope = 0.15F;
  std::uint64_t m_audio_clock_ms = 0;
  std::uint64_t m_next_metrics_ms = 0;
  std::int64_t m_anchor_skew = 0;
  std::deque<ChunkSegment> m_segments;
  bool m_mic_since_tick = false;
  std::optional<std::chrono::steady_clock::time_point> m_last_file_warning;
  std::uint64_t m_file_errors_suppressed = 0;
};

// The system track's anchoring and recognition gain, fed block by block.
class SystemAnchor {
 public:
  SystemAnchor(std::shared_ptr<MicTimeOrigin> origin, std::shared_ptr<std::atomic<std::uint64_t>> offset_ms,
               std::shared_ptr<LevelHistory> levels, recorder_services::JsonlSinkHandle flight_recorder = nullptr)
      : m_origin(std::move(origin)),
        m_offset_ms(std::move(offset_ms)),
        m_levels(std::move(levels)),
        m_flight_recorder(std::move(flight_recorder)) {}
  // The block for recognition with its gain; none for an empty block.
  std::optional<LiveFrame> on_frame(const TapFrame& frame);
  std::uint64_t position_ms() const { return m_position_ms; }
  float level() const { return m_level; }

 private:
  std::shared_ptr<MicTimeOrigin> m_origin;
  std::shared_ptr<std::atomic<std::uint64_t>> m_offset_ms;
  std::shared_ptr<LevelHistory> m_levels;
  recorder_services::JsonlSinkHandle m_flight_recorder;
  float m_level = 0.15F;
  std::uint64_t m_position_ms = 0;
  std::uint64_t m_next_metrics_ms = 0;
  bool m_anchored = false;
};

// The microphone's echo task: microphone frames and far-end frames in,
// live frames for the microphone's recognition out. Ends when the
// microphone feed closes or the output's receiver is gone.
void spawn_live_aec(const std::shared_ptr<LiveRuntime>& runtime, TapFrameReceiver mic, TapFrameReceiver far_end,
                    LiveFrameSender output, LiveEchoInputs inputs);

// The system track's anchoring task: system frames in, live frames out.
void spawn_anchor_system_stream(const std::shared_ptr<LiveRuntime>& runtime, TapFrameReceiver system,
                                LiveFrameSender output, std::shared_ptr<MicTimeOrigin> origin,
                                std::shared_ptr<std::atomic<std::uint64_t>> offset_ms,
                                std::shared_ptr<LevelHistory> levels,
                                recorder_services::JsonlSinkHandle flight_recorder = nullptr);

}  // namespace tavik::live_pipeline
