#pragma once
// The loop state of one capture stream, independent of the audio server it
// reads from. A back end hands every packet it reads to a
// CapturePacketProcessor together with the packet's device position (in
// device frames since the stream started) and its capture time; the
// processor checks the position for lost device time, fills real losses of
// up to 30 s with silence, converts the packet to mono float, resamples it
// to 16 kHz frames, stamps the frames and delivers them into the track's
// cells. It also keeps the stream's stall warnings.
//
// Capture times are nanoseconds of the capture clock (capture_clock.h); 0
// means the back end could not time the packet. A position that jumps
// further than the clock moved is taken for a counting fault, not for lost
// audio, and is not filled.
//
// Thread contract: one processor belongs to its capture thread. Delivering
// frames takes the track's locks as track_cells.h describes.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavik/audio_engine/audio_format.h"
#include "tavik/audio_engine/resampler16k.h"
#include "tavik/audio_engine/track_cells.h"

namespace tavik::audio_engine {

enum class SampleType : std::uint8_t { F32, I16 };

// One packet as the back end read it. `data` points at frames × channels
// interleaved samples of the stream's sample type, or is null when the
// server handed no sample data (the packet is then silence).
struct CapturePacket {
  const void* data = nullptr;
  std::uint32_t frames = 0;
  // The back end marked the packet as silence.
  bool silent = false;
  // The device position of the packet's first frame.
  std::uint64_t device_position = 0;
  // Capture time of the first frame; 0 when unknown.
  std::uint64_t capture_ns = 0;
  // The back end reported a break in the data; only logged.
  bool discontinuity = false;
};

// Largest gap filled with silence, in seconds of device frames.
inline constexpr std::uint64_t FILL_CAP_SECONDS = 30;
// Filled gaps logged one by one before only a summary is written.
inline constexpr std::uint64_t LOGGED_FILLS = 20;
// Silence for a gap goes to the resampler in blocks of at most this many
// samples.
inline constexpr std::size_t FILL_BLOCK_SAMPLES = 1024;
// Stall warnings: once when no packet came in the first 6 s, and every
// 30 s without data.
inline constexpr std::chrono::seconds NO_FIRST_FRAMES_WARNING{6};
inline constexpr std::chrono::seconds NO_DATA_WARNING{30};

class CapturePacketProcessor {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // kind is "mic" or "system"; the microphone also watches for runs of
  // packets marked silent. A rate of 0 is taken as 1. The processor starts
  // its clocks at `now`.
  CapturePacketProcessor(std::string kind, std::uint32_t rate, std::uint16_t channels, SampleType sample_type,
                         TrackCells cells, Instant now);

  // Start of a loop turn: keeps the longest interval between turns (shown
  // in the loss warnings).
  void begin_turn(Instant now);
  // A turn that found no packet: the stall warnings.
  void idle_turn(Instant now);
  // One packet with frames > 0 (a packet of 0 frames changes nothing).
  void process(const CapturePacket& packet, Instant now);
  // The stream stopped: summaries, resampler flush, last frames delivered.
  void finish();

  // For the back end's packet size checks and for tests.
  std::uint32_t rate() const { return m_rate; }
  std::uint64_t fills() const { return m_fills; }
  std::uint64_t filled_frames() const { return m_filled_frames; }
  std::uint64_t jumps() const { return m_jumps; }
  std::uint64_t next_host_ns() const { return m_next_host_ns; }
  bool got_frames() const { return m_got_frames; }

 private:
  void check_position(const CapturePacket& packet);
  void fill_silence(std::uint64_t gap);
  void convert(const CapturePacket& packet);
  void log_silent_run();
  void deliver();

  std::string m_kind;
  bool m_is_mic;
  std::uint32_t m_rate;
  std::uint16_t m_channels;
  SampleType m_sample_type;
  TrackCells m_cells;
  Resampler16k m_resampler;
  std::vector<float> m_mono;
  std::vector<Frame> m_pending;
  std::uint64_t m_fill_cap;

  std::uint64_t m_next_host_ns = 0;
  bool m_has_prev = false;
  std::uint64_t m_prev_devpos = 0;
  std::uint64_t m_expected_devpos = 0;
  std::uint64_t m_next_expected = 0;
  std::uint64_t m_prev_qpc_ns = 0;
  std::chrono::nanoseconds m_longest_pause{0};
  std::uint64_t m_silent_run = 0;
  std::uint64_t m_fills = 0;
  std::uint64_t m_filled_frames = 0;
  std::uint64_t m_jumps = 0;
  bool m_got_frames = false;
  bool m_warned_no_frames = false;
  Instant m_started_at;
  Instant m_last_data_at;
  Instant m_last_turn_at;
};

}  // namespace tavik::audio_engine
