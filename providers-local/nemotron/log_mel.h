#pragma once
// The streaming log-mel front end shared by the streaming recogniser and
// the streaming diarizer: 128 log-mel energies every 10 ms from 16 kHz mono
// audio (pre-emphasis 0.97, a 400-point Hann window centred in a 512-point
// real FFT, power spectrum, Slaney mel triangles up to 8 kHz, natural log
// with a 2^-24 guard, 256 zero samples of left padding, no normalisation),
// cut into the encoder's 65-frame windows: 9 frames of context, then 56 new
// frames (560 ms).
//
// Incremental: audio arrives in blocks of any size and every frame is
// computed as soon as its samples are there, so pushing a recording in one
// block or one sample at a time gives bit-identical frames. The end of the
// audio is never padded: a caller that needs the last frames pushes zeros.
//
// Thread contract: a stream belongs to one thread at a time; it may move
// between threads. Streams share nothing mutable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tavik::providers_local::nemotron {

inline constexpr std::size_t MEL_BANDS = 128;
inline constexpr std::size_t MEL_FFT_SIZE = 512;
inline constexpr std::size_t MEL_FFT_BINS = MEL_FFT_SIZE / 2 + 1;
inline constexpr std::size_t MEL_HOP_SAMPLES = 160;
inline constexpr std::size_t MEL_LEFT_PADDING = 256;
inline constexpr std::size_t MEL_WINDOW_FRAMES = 65;
inline constexpr std::size_t MEL_CONTEXT_FRAMES = 9;
inline constexpr std::size_t MEL_NEW_FRAMES = 56;
// ln(2^-24): the feature of a band without energy.
inline constexpr float MEL_LOG_FLOOR = -16.635532f;

// A sparse triangle: the weights of FFT bins first_bin, first_bin + 1, ...
struct MelFilter {
  std::size_t first_bin = 0;
  std::vector<float> weights;
};

// The 128 Slaney mel filters, in band order.
const std::vector<MelFilter>& slaney_mel_filters();
// The 512-point analysis window: the 400-point Hann window (denominator
// 399, single precision) with 56 zeros on each side.
const std::array<float, MEL_FFT_SIZE>& mel_analysis_window();

using MelFrame = std::array<float, MEL_BANDS>;

class LogMelStream {
 public:
  LogMelStream();
  LogMelStream(LogMelStream&&) noexcept;
  LogMelStream& operator=(LogMelStream&&) noexcept;
  ~LogMelStream();

  std::uint64_t frames_emitted() const { return m_frames_emitted; }
  std::size_t pending_frames() const { return m_pending.size(); }

 private:
  friend void log_mel_push(LogMelStream& stream, std::span<const float> samples);
  friend std::optional<std::vector<float>> take_mel_window(LogMelStream& stream);

  void compute_frame(std::uint64_t start);

  struct FftScratch;
  std::vector<float> m_samples;  // pre-emphasised, from padded index m_dropped on
  std::optional<float> m_previous_sample;
  std::uint64_t m_dropped = 0;
  std::uint64_t m_frames_emitted = 0;
  std::deque<MelFrame> m_pending;
  std::array<float, MEL_CONTEXT_FRAMES * MEL_BANDS> m_context{};
  std::unique_ptr<FftScratch> m_fft;
};

// A fresh stream: 256 zeros of left padding, nine zero frames of context.
LogMelStream nemotron_log_mel();

// Appends the samples (16 kHz mono, ±1.0) and computes every frame that has
// become complete. After n real samples in all there are 0 frames for
// n < 200, else (n − 200) / 160 + 1.
void log_mel_push(LogMelStream& stream, std::span<const float> samples);

// The next encoder window once 56 frames are pending: 128 × 65 values,
// band-major ([band][column]); columns 0..8 are the previous window's last
// nine new frames (zeros for the first window). None otherwise.
std::optional<std::vector<float>> take_mel_window(LogMelStream& stream);

}  // namespace tavik::providers_local::nemotron
