#include "tavik/voiceprints/fbank.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "fbank_tables.h"
#include "tavik/audio_engine/fftw_planner.h"

namespace tavik::voiceprints {

namespace {

constexpr std::size_t FFT_SIZE = 512;
constexpr std::size_t FFT_BINS = FFT_SIZE / 2 + 1;
constexpr float PREEMPHASIS = 0.97f;
constexpr float LOW_HZ = 20.0f;
constexpr float HIGH_HZ = 8000.0f;
constexpr float BIN_HZ = 16000.0f / static_cast<float>(FFT_SIZE);
// The f32 machine epsilon: silence and constant signals end up here.
constexpr float ENERGY_FLOOR = 1.1920929e-7f;

float mel(float hz) { return 1127.0f * std::log(1.0f + hz / 700.0f); }

// The non-zero weights of one triangular mel filter, from bin `first` on.
struct MelFilter {
  std::size_t first = 0;
  std::vector<float> weights;
};

struct Tables {
  std::array<float, FBANK_FRAME_SAMPLES> window{};
  std::vector<MelFilter> filters;
  fftwf_plan plan = nullptr;
};

Tables build_tables() {
  Tables tables;
  // The povey window: a Hann window raised to 0.85, zero at both ends.
  for (std::size_t n = 0; n < FBANK_FRAME_SAMPLES; ++n) {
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
    if (first < FFT_BINS) {
      filter.first = first;
      filter.weights.assign(weights.begin() + static_cast<std::ptrdiff_t>(first),
                            weights.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
    tables.filters.push_back(std::move(filter));
  }

  // One 512-point real forward plan for the process. Executing it on other
  // (equally aligned) buffers is thread-safe and gives the same bits.
  float* in = fftwf_alloc_real(FFT_SIZE);
  fftwf_complex* out = fftwf_alloc_complex(FFT_BINS);
  {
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

const Tables& tables() {
  static const Tables built = build_tables();
  return built;
}

// FFT buffers of one call, aligned as FFTW's plan expects.
struct FftBuffers {
  float* input = fftwf_alloc_real(FFT_SIZE);
  fftwf_complex* spectrum = fftwf_alloc_complex(FFT_BINS);
  FftBuffers() {
    if (input == nullptr || spectrum == nullptr) {
      std::fputs("out of memory for FFT buffers\n", stderr);
      std::abort();
    }
  }
  ~FftBuffers() {
    fftwf_free(input);
    fftwf_free(spectrum);
  }
  FftBuffers(const FftBuffers&) = delete;
  FftBuffers& operator=(const FftBuffers&) = delete;
};

// One frame's 80 log mel energies into `row`.
void frame_energies(const Tables& t, const float* samples, FftBuffers& fft, float* row) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < FBANK_FRAME_SAMPLES; ++i) sum += samples[i];
  const float mean = sum / static_cast<float>(FBANK_FRAME_SAMPLES);
  float* x = fft.input;
  for (std::size_t i = 0; i < FBANK_FRAME_SAMPLES; ++i) x[i] = samples[i] - mean;
  // Pre-emphasis on the DC-removed values, from the end so that each step
  // still sees its unemphasised predecessor.
  for (std::size_t i = FBANK_FRAME_SAMPLES - 1; i > 0; --i) x[i] -= PREEMPHASIS * x[i - 1];
  x[0] -= PREEMPHASIS * x[0];
  for (std::size_t i = 0; i < FBANK_FRAME_SAMPLES; ++i) x[i] *= t.window[i];
  std::fill(x + FBANK_FRAME_SAMPLES, x + FFT_SIZE, 0.0f);
  fftwf_execute_dft_r2c(t.plan, x, fft.spectrum);

  std::array<float, FFT_BINS> power;
  for (std::size_t k = 0; k < FFT_BINS; ++k) {
    const float re = fft.spectrum[k][0];
    const float im = fft.spectrum[k][1];
    power[k] = re * re + im * im;
  }
  for (std::size_t j = 0; j < FBANK_BANDS; ++j) {
    const MelFilter& filter = t.filters[j];
    float energy = 0.0f;
    for (std::size_t w = 0; w < filter.weights.size(); ++w) energy += power[filter.first + w] * filter.weights[w];
    row[j] = std::log(std::max(energy, ENERGY_FLOOR));
  }
}

}  // namespace

float povey_window(std::size_t n) { return n < FBANK_FRAME_SAMPLES ? tables().window[n] : 0.0f; }

float mel_weight(std::size_t band, std::size_t bin) {
  if (band >= FBANK_BANDS) return 0.0f;
  const MelFilter& filter = tables().filters[band];
  if (bin < filter.first || bin >= filter.first + filter.weights.size()) return 0.0f;
  return filter.weights[bin - filter.first];
}

FbankMatrix log_mel_rows(std::span<const float> samples) {
  FbankMatrix matrix;
  if (samples.size() < FBANK_FRAME_SAMPLES) return matrix;
  matrix.rows = (samples.size() - FBANK_FRAME_SAMPLES) / FBANK_SHIFT_SAMPLES + 1;
  matrix.values.resize(matrix.rows * FBANK_BANDS);
  const Tables& t = tables();
  FftBuffers fft;
  for (std::size_t r = 0; r < matrix.rows; ++r) {
    frame_energies(t, samples.data() + r * FBANK_SHIFT_SAMPLES, fft, matrix.values.data() + r * FBANK_BANDS);
  }
  return matrix;
}

FbankMatrix compute_fbank(std::span<const float> samples) {
  FbankMatrix matrix = log_mel_rows(samples);
  if (matrix.rows == 0) return matrix;

  // Each band's mean over all rows, summed in row order.
  std::array<float, FBANK_BANDS> sums{};
  for (std::size_t r = 0; r < matrix.rows; ++r) {
    for (std::size_t j = 0; j < FBANK_BANDS; ++j) sums[j] += matrix.values[r * FBANK_BANDS + j];
  }
  std::array<float, FBANK_BANDS> means{};
  for (std::size_t j = 0; j < FBANK_BANDS; ++j) means[j] = sums[j] / static_cast<float>(matrix.rows);
  for (std::size_t r = 0; r < matrix.rows; ++r) {
    for (std::size_t j = 0; j < FBANK_BANDS; ++j) matrix.values[r * FBANK_BANDS + j] -= means[j];
  }
  return matrix;
}

}  // namespace tavik::voiceprints
