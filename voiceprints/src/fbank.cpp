#include "tavik/voiceprints/fbank.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fbank_tables.h"
#include "lanes.h"

namespace tavik::voiceprints {

namespace {

constexpr float PREEMPHASIS = 0.97f;
// The f32 machine epsilon: silence and constant signals end up here.
constexpr float ENERGY_FLOOR = 1.1920929e-7f;
// Frames computed together: their sample sums and their mel sums run in
// the lanes of four vectors, one lane per frame. Every sum still adds its
// own terms in the order the definition gives.
constexpr std::size_t BATCH = 16;
// A frame's power spectrum padded to whole lanes.
constexpr std::size_t POWER_ROW = (FFT_BINS + LANES - 1) / LANES * LANES;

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

// Four rows of four values each turned into four columns.
inline void transpose4(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  const Lanes t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const Lanes t1 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const Lanes t2 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const Lanes t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
  c = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

// The mean of each frame's 400 samples, each sum taken in sample order.
// A full batch runs its sixteen sums in the lanes of four vectors.
std::array<float, BATCH> frame_means(const float* first, std::size_t frames) {
  std::array<float, BATCH> means{};
  constexpr std::size_t S = FBANK_SHIFT_SAMPLES;
  if (frames == BATCH) {
    // One group of four frames: their next four samples, turned so that
    // each lane (a frame) gets them one after another.
    const auto add_group = [first](Lanes sum, std::size_t group, std::size_t i) {
      const float* at = first + group * LANES * S + i;
      Lanes a = load_lanes(at);
      Lanes b = load_lanes(at + S);
      Lanes c = load_lanes(at + 2 * S);
      Lanes d = load_lanes(at + 3 * S);
      transpose4(a, b, c, d);
      return (((sum + a) + b) + c) + d;
    };
    Lanes s0 = splat(0.0f), s1 = s0, s2 = s0, s3 = s0;
    for (std::size_t i = 0; i < FBANK_FRAME_SAMPLES; i += LANES) {
      s0 = add_group(s0, 0, i);
      s1 = add_group(s1, 1, i);
      s2 = add_group(s2, 2, i);
      s3 = add_group(s3, 3, i);
    }
    const std::array<Lanes, BATCH / LANES> sums = {s0, s1, s2, s3};
    std::memcpy(means.data(), sums.data(), sizeof sums);
  } else {
    for (std::size_t b = 0; b < frames; ++b) {
      float sum = 0.0f;
      for (std::size_t i = 0; i < FBANK_FRAME_SAMPLES; ++i) sum += first[b * S + i];
      means[b] = sum;
    }
  }
  for (std::size_t b = 0; b < frames; ++b) means[b] /= static_cast<float>(FBANK_FRAME_SAMPLES);
  return means;
}

// One frame's power spectrum into `row` (257 bins, then zeros to 260).
void frame_power(const FbankTables& t, const float* samples, float mean, FftBuffers& fft, float* row) {
  // DC removal, then pre-emphasis on the DC-removed values (y[i] = x[i] −
  // 0.97·x[i − 1], y[0] = x[0] − 0.97·x[0]), then the window.
  float* y = fft.input;
  const float x0 = samples[0] - mean;
  y[0] = (x0 - PREEMPHASIS * x0) * t.window[0];
  for (std::size_t i = 1; i < LANES; ++i) {
    y[i] = ((samples[i] - mean) - PREEMPHASIS * (samples[i - 1] - mean)) * t.window[i];
  }
  const Lanes m = splat(mean);
  const Lanes p = splat(PREEMPHASIS);
  for (std::size_t i = LANES; i < FBANK_FRAME_SAMPLES; i += LANES) {
    const Lanes x = load_lanes(samples + i) - m;
    const Lanes before = load_lanes(samples + i - 1) - m;
    store_lanes(y + i, (x - p * before) * load_lanes(t.window.data() + i));
  }
  for (std::size_t i = FBANK_FRAME_SAMPLES; i < FFT_SIZE; i += LANES) store_lanes(y + i, splat(0.0f));
  fftwf_execute_dft_r2c(t.plan, y, fft.spectrum);

  // re² + im², four bins at a time.
  const float* spectrum = &fft.spectrum[0][0];
  std::size_t k = 0;
  for (; k + LANES <= FFT_BINS; k += LANES) {
    const Lanes a = load_lanes(spectrum + 2 * k);
    const Lanes c = load_lanes(spectrum + 2 * k + LANES);
    const Lanes aa = a * a;
    const Lanes cc = c * c;
    store_lanes(row + k,
                __builtin_shufflevector(aa, cc, 0, 2, 4, 6) + __builtin_shufflevector(aa, cc, 1, 3, 5, 7));
  }
  const float re = spectrum[2 * k];
  const float im = spectrum[2 * k + 1];
  store_lanes(row + k, Lanes{re * re + im * im, 0.0f, 0.0f, 0.0f});
}

// The batch's power rows (frame b at rows[b × POWER_ROW]) turned into
// columns (bin k of frame b at columns[k × BATCH + b]), four by four.
void transpose_power(const float* rows, float* columns) {
  for (std::size_t k = 0; k < POWER_ROW; k += LANES) {
    for (std::size_t g = 0; g < BATCH; g += LANES) {
      Lanes a = load_lanes(rows + g * POWER_ROW + k);
      Lanes b = load_lanes(rows + (g + 1) * POWER_ROW + k);
      Lanes c = load_lanes(rows + (g + 2) * POWER_ROW + k);
      Lanes d = load_lanes(rows + (g + 3) * POWER_ROW + k);
      transpose4(a, b, c, d);
      store_lanes(columns + k * BATCH + g, a);
      store_lanes(columns + (k + 1) * BATCH + g, b);
      store_lanes(columns + (k + 2) * BATCH + g, c);
      store_lanes(columns + (k + 3) * BATCH + g, d);
    }
  }
}

// The batch's mel energies, each band's terms added in bin order, as
// ln(max(E, floor)), one row of 80 per frame into `rows` (16 × 80).
void batch_log_mel(const FbankTables& t, const float* power, float* rows) {
  const Lanes floor = splat(ENERGY_FLOOR);
  // energies[j × BATCH + b]: band j of frame b.
  alignas(16) std::array<float, FBANK_BANDS * BATCH> energies;
  for (std::size_t j = 0; j < FBANK_BANDS; ++j) {
    const MelFilter& filter = t.filters[j];
    Lanes e0 = splat(0.0f), e1 = e0, e2 = e0, e3 = e0;
    const float* column = power + filter.first * BATCH;
    for (const float w : filter.weights) {
      const Lanes weight = splat(w);
      e0 += load_lanes(column) * weight;
      e1 += load_lanes(column + LANES) * weight;
      e2 += load_lanes(column + 2 * LANES) * weight;
      e3 += load_lanes(column + 3 * LANES) * weight;
      column += BATCH;
    }
    // max(E, floor) as std::max gives it: a NaN energy stays NaN.
    float* out = energies.data() + j * BATCH;
    store_lanes(out, e0 < floor ? floor : e0);
    store_lanes(out + LANES, e1 < floor ? floor : e1);
    store_lanes(out + 2 * LANES, e2 < floor ? floor : e2);
    store_lanes(out + 3 * LANES, e3 < floor ? floor : e3);
  }
  log_in_place(energies.data(), energies.size());
  for (std::size_t j = 0; j < FBANK_BANDS; j += LANES) {
    for (std::size_t g = 0; g < BATCH; g += LANES) {
      Lanes a = load_lanes(energies.data() + j * BATCH + g);
      Lanes b = load_lanes(energies.data() + (j + 1) * BATCH + g);
      Lanes c = load_lanes(energies.data() + (j + 2) * BATCH + g);
      Lanes d = load_lanes(energies.data() + (j + 3) * BATCH + g);
      transpose4(a, b, c, d);
      store_lanes(rows + g * FBANK_BANDS + j, a);
      store_lanes(rows + (g + 1) * FBANK_BANDS + j, b);
      store_lanes(rows + (g + 2) * FBANK_BANDS + j, c);
      store_lanes(rows + (g + 3) * FBANK_BANDS + j, d);
    }
  }
}

}  // namespace

FbankMatrix log_mel_rows(std::span<const float> samples) {
  FbankMatrix matrix;
  if (samples.size() < FBANK_FRAME_SAMPLES) return matrix;
  matrix.rows = (samples.size() - FBANK_FRAME_SAMPLES) / FBANK_SHIFT_SAMPLES + 1;
  // Filled batch by batch, never zeroed first.
  matrix.values.reserve(matrix.rows * FBANK_BANDS);
  const FbankTables& t = fbank_tables();
  FftBuffers fft;
  std::vector<float> rows(POWER_ROW * BATCH, 0.0f);
  std::vector<float> columns(POWER_ROW * BATCH, 0.0f);
  std::array<float, FBANK_BANDS * BATCH> energies{};
  for (std::size_t r = 0; r < matrix.rows; r += BATCH) {
    const std::size_t frames = std::min(BATCH, matrix.rows - r);
    const float* first = samples.data() + r * FBANK_SHIFT_SAMPLES;
    const std::array<float, BATCH> means = frame_means(first, frames);
    for (std::size_t b = 0; b < frames; ++b) {
      frame_power(t, first + b * FBANK_SHIFT_SAMPLES, means[b], fft, rows.data() + b * POWER_ROW);
    }
    transpose_power(rows.data(), columns.data());
    batch_log_mel(t, columns.data(), energies.data());
    matrix.values.insert(matrix.values.end(), energies.begin(),
                         energies.begin() + static_cast<std::ptrdiff_t>(frames * FBANK_BANDS));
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
