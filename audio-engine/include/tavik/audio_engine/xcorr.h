#pragma once
// The delay between two signals by phase-transform weighted FFT
// cross-correlation (GCC-PHAT), searched over lags −max_lag … +max_lag and
// scored as the peak over the mean correlation in that window. The live
// echo canceller aligns the microphone with the loopback with it, and the
// echo-direction check decides which track an echo came from; both apply
// their own thresholds to the score.
//
// Thread contract: any thread. Each thread keeps its own FFT plans per
// size, made on first use and reused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tavik::audio_engine {

struct XcorrResult {
  // Samples by which a lags b: positive when a is later (a[n + lag] ≈ b[n]).
  std::int64_t lag;
  // Peak ÷ mean correlation magnitude over the searched lags; 1 means no
  // peak at all.
  float score;
};

// Nothing when an input is empty, max_lag is 0, a gated input's RMS is
// below min_rms, or the correlation is zero everywhere.
std::optional<XcorrResult> cross_correlate(std::span<const float> a, std::span<const float> b, std::size_t max_lag,
                                           bool gate, float min_rms);

// The FFT size used for inputs of these lengths: the smallest power of two
// at least max(len_a, len_b) + max_lag.
std::size_t xcorr_fft_size(std::size_t len_a, std::size_t len_b, std::size_t max_lag);

}  // namespace tavik::audio_engine
