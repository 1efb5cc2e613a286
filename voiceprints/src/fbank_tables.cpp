/*
 * Computes the window, the triangular mel filters and the FFT plan on the first call that needs
 * them, then serves them read-only. build_tables() does the work, fbank_tables() holds its result,
 * and povey_window() and mel_weight() look up single values in it, giving 0 outside the tables.
 * Each filter stores just the run of bins it touches, so mel_weight() shifts a bin number by the
 * run's start.
 */
#include "fbank_tables.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "tavik/audio_engine/fftw_planner.h"

namespace tavik::voiceprints {

namespace {

constexpr float LOW_HZ = 20.0f;
constexpr float HIGH_HZ = 8000.0f;
constexpr float BIN_HZ = 16000.0f / static_cast<float>(FFT_SIZE);

float mel(float hz) { return 1127.0f * std::log(1.0f + hz / 700.0f); }

FbankTables build_tables() {
  FbankTables tables;
  // The povey window: a Hann window raised to 0.85, zero at both ends.
  for (std::size_t n = 0; n < FBANK_FRAME_SAMPLES; ++n) {
    // The divisor is one less than the frame's 400 samples, so the phase completes its turn on the
    // last sample.
    const float phase = 2.0f * std::numbers::pi_v<float> * static_cast<float>(n) / 399.0f;
    tables.window[n] = std::pow(0.5f - 0.5f * std::cos(phase), 0.85f);
  }

  // 82 mel points equally spaced between the band edges, three per filter.
  // The comparisons with the outer edges are strict: the 8 kHz bin, whose
  // mel value is the last filter's right edge, weighs nothing anywhere.
  const float mel_low = mel(LOW_HZ);
  const float mel_high = mel(HIGH_HZ);
  const float step = (mel_high - mel_low) / static_cast<float>(FBANK_BANDS + 1);
  std::array<float, FFT_BINS> bin_mel{};
  for (std::size_t k = 0; k < FFT_BINS; ++k) bin_mel[k] = mel(static_cast<float>(k) * BIN_HZ);
  // A filter's centre is the next one's left edge. For band 0 the edges are about 31.7, 66.4 and
  // 101.1 mel: bin 1 (49.2 mel) weighs 0.50, bin 2 (96.4) weighs 0.14 and bin 3 lies beyond, so
  // `first` is 1 and two weights are kept.
  for (std::size_t j = 0; j < FBANK_BANDS; ++j) {
    const float left = mel_low + static_cast<float>(j) * step;
    const float centre = mel_low + static_cast<float>(j + 1) * step;
    const float right = mel_low + static_cast<float>(j + 2) * step;
    std::array<float, FFT_BINS> weights{};
    std::size_t first = FFT_BINS;
    std::size_t last = 0;
    for (std::size_t k = 0; k < FFT_BINS; ++k) {
      const float m = bin_mel[k];
      if (left < m && m <= centre) {
        weights[k] = (m - left) / (centre - left);
      } else if (centre < m && m < right) {
        weights[k] = (right - m) / (right - centre);
      }
      if (weights[k] != 0.0f) {
        first = std::min(first, k);
        last = k;
      }
    }
    MelFilter filter;
    // A band that no bin falls into keeps an empty weight list, but is still pushed so that
    // filters[j] stays band j.
    if (first < FFT_BINS) {
      filter.first = first;
      filter.weights.assign(weights.begin() + static_cast<std::ptrdiff_t>(first),
                            weights.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
    tables.filters.push_back(std::move(filter));
  }

  float* in = fftwf_alloc_real(FFT_SIZE);
  fftwf_complex* out = fftwf_alloc_complex(FFT_BINS);
  {
    // FFTW's planner works on global state, so planning must not overlap with planning on another
    // thread.
    std::lock_guard lock(audio_engine::fftw_planner_mutex());
    tables.plan = fftwf_plan_dft_r2c_1d(static_cast<int>(FFT_SIZE), in, out, FFTW_ESTIMATE);
  }
  fftwf_free(in);
  fftwf_free(out);
  if (tables.plan == nullptr) {
    std::fputs("FFTW made no 512-point plan\n", stderr);
    std::abort();
  }
  return tables;
}

}  // namespace

const FbankTables& fbank_tables() {
  static const FbankTables built = build_tables();
  return built;
}

float povey_window(std::size_t n) { return n < FBANK_FRAME_SAMPLES ? fbank_tables().window[n] : 0.0f; }

float mel_weight(std::size_t band, std::size_t bin) {
  if (band >= FBANK_BANDS) return 0.0f;
  const MelFilter& filter = fbank_tables().filters[band];
  if (bin < filter.first || bin >= filter.first + filter.weights.size()) return 0.0f;
  return filter.weights[bin - filter.first];
}

}  // namespace tavik::voiceprints
