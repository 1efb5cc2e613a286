/*
 * Finds the lag at which two signals match best by phase correlation. Both are zero-padded and
 * transformed, their cross-spectrum is reduced to its phase, and the inverse transform is searched
 * within max_lag either way. Plans and buffers are cached per thread and size, so only making and
 * destroying plans takes the shared lock.
 */
#include "tavik/audio_engine/xcorr.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fftw3.h>

#include "tavik/audio_engine/fftw_planner.h"

namespace tavik::audio_engine {
namespace {

// Both plans are made in place on a but also run on b. FFTW allows that because b is equally
// sized, equally aligned and also transformed in place.
struct PlanSet {
  std::size_t n = 0;
  fftwf_complex* a = nullptr;
  fftwf_complex* b = nullptr;
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;

  explicit PlanSet(std::size_t size) : n(size) {
    a = fftwf_alloc_complex(n);
    b = fftwf_alloc_complex(n);
    // FFTW's planner is not thread-safe, destroying plans included; executing them is.
    std::lock_guard lock(fftw_planner_mutex());
    const int len = static_cast<int>(n);
    forward = fftwf_plan_dft_1d(len, a, a, FFTW_FORWARD, FFTW_ESTIMATE);
    inverse = fftwf_plan_dft_1d(len, a, a, FFTW_BACKWARD, FFTW_ESTIMATE);
  }
  ~PlanSet() {
    {
      std::lock_guard lock(fftw_planner_mutex());
      fftwf_destroy_plan(forward);
      fftwf_destroy_plan(inverse);
    }
    fftwf_free(a);
    fftwf_free(b);
  }
  PlanSet(const PlanSet&) = delete;
  PlanSet& operator=(const PlanSet&) = delete;
};

PlanSet& plans_for(std::size_t n) {
  thread_local std::unordered_map<std::size_t, std::unique_ptr<PlanSet>> cache;
  auto& slot = cache[n];
  if (!slot) slot = std::make_unique<PlanSet>(n);
  return *slot;
}

// Must not get an empty span, which would divide zero by zero; the gate checks for that first.
float rms_of(std::span<const float> x) {
  float sum = 0.0f;
  for (const float v : x) sum += v * v;
  return std::sqrt(sum / static_cast<float>(x.size()));
}

void load(fftwf_complex* dst, std::span<const float> x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    dst[i][0] = i < x.size() ? x[i] : 0.0f;
    dst[i][1] = 0.0f;
  }
}

}  // namespace

std::size_t xcorr_fft_size(std::size_t len_a, std::size_t len_b, std::size_t max_lag) {
  return std::bit_ceil(std::max<std::size_t>(1, std::max(len_a, len_b) + max_lag));
}

std::optional<XcorrResult> cross_correlate(std::span<const float> a, std::span<const float> b, std::size_t max_lag,
                                           bool gate, float min_rms) {
  const std::size_t len = std::max(a.size(), b.size());
  if (len == 0 || max_lag == 0) return std::nullopt;
  if (gate) {
    for (const auto x : {a, b}) {
      // An empty input has no level: it fails any positive threshold.
      if (x.empty() ? min_rms > 0.0f : min_rms > rms_of(x)) return std::nullopt;
    }
  }

  const std::size_t n = xcorr_fft_size(a.size(), b.size(), max_lag);
  PlanSet& p = plans_for(n);
  load(p.a, a, n);
  load(p.b, b, n);
  fftwf_execute_dft(p.forward, p.a, p.a);
  fftwf_execute_dft(p.forward, p.b, p.b);

  // Cross-spectrum A·conj(B), reduced to its phase.
  for (std::size_t k = 0; k < n; ++k) {
    const float ar = p.a[k][0];
    const float ai = p.a[k][1];
    const float br = p.b[k][0];
    const float bi = p.b[k][1];
    float xr = ar * br + ai * bi;
    float xi = ai * br - ar * bi;
    const float mag = std::hypot(xr, xi);
    // Bins with almost no energy are zeroed, which avoids dividing by zero and amplifying rounding
    // noise.
    if (mag > 1e-12f) {
      xr /= mag;
      xi /= mag;
    } else {
      xr = 0.0f;
      xi = 0.0f;
    }
    p.a[k][0] = xr;
    p.a[k][1] = xi;
  }
  fftwf_execute_dft(p.inverse, p.a, p.a);

  float sum = 0.0f;
  float best = 0.0f;
  std::size_t best_i = 0;
  const std::size_t window = 2 * max_lag + 1;
  for (std::size_t i = 0; i < window; ++i) {
    // Negative lags sit at the end of the buffer: with n = 2048 and max_lag = 100, i = 0 reads
    // index 1948 (lag -100) and i = 100 reads index 0.
    const std::size_t index = (n - (max_lag % n) + i) % n;
    const float m = std::hypot(p.a[index][0], p.a[index][1]);
    sum += m;
    // The strict comparison keeps the first of equal peaks, the most negative lag.
    if (m > best) {
      best = m;
      best_i = i;
    }
  }
  const float mean = sum / static_cast<float>(window);
  if (!(mean > 0.0f)) return std::nullopt;
  // FFTW's inverse is unscaled, but the factor n cancels in this ratio.
  return XcorrResult{static_cast<std::int64_t>(best_i) - static_cast<std::int64_t>(max_lag), best / mean};
}

}  // namespace tavik::audio_engine
