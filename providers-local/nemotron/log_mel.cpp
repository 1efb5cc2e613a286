/*
 * Turns a stream of 16 kHz samples into log-mel frames and hands them out in fixed windows that
 * begin with context from the window before. log_mel_push filters the samples and computes each
 * frame as soon as its audio is there; take_mel_window then removes finished frames from the
 * queue, so a caller pushes first and takes until nothing comes back. The stream carries its
 * sample tail, filter state and context between calls, so audio may arrive in blocks of any size.
 * The mel filters, the analysis window and the FFT plan are built on first use and shared by all
 * streams.
 */
#include "nemotron/log_mel.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>

#include "tavik/audio_engine/fftw_planner.h"

namespace tavik::providers_local::nemotron {

namespace {

constexpr float PRE_EMPHASIS = 0.97f;
constexpr float LOG_GUARD = 5.9604645e-8f;  // 2^-24
constexpr std::size_t HANN_POINTS = 400;
// Centres the 400 points in the 512-point FFT, with (512 - 400) / 2 = 56 zeros on either side.
constexpr std::size_t HANN_OFFSET = (MEL_FFT_SIZE - HANN_POINTS) / 2;
// The last 56 window entries are zero, so a frame needs only this many
// samples from its start.
constexpr std::size_t SAMPLES_NEEDED = HANN_OFFSET + HANN_POINTS;
constexpr double SAMPLE_RATE = 16000.0;

// Slaney's mel scale: linear below 1000 Hz (15 mel), logarithmic above.
double mel_to_hz(double mel) {
  // The two branches meet at 15 mel, where 15 × 200 / 3 is 1000 Hz.
  if (mel < 15.0) return mel * 200.0 / 3.0;
  return 1000.0 * std::exp((mel - 15.0) * 0.06875177742094912);
}

std::vector<MelFilter> build_filters() {
  constexpr std::size_t POINTS = MEL_BANDS + 2;
  constexpr double TOP_MEL = 45.245640471924965;  // 8000 Hz
  std::array<double, POINTS> hz{};
  // Band edges are evenly spaced in mel. Filter j uses points j to j + 2, hence two points more
  // than bands, and neighbouring triangles overlap by half.
  for (std::size_t i = 0; i < POINTS; ++i) hz[i] = mel_to_hz(static_cast<double>(i) * TOP_MEL / (POINTS - 1));
  std::vector<MelFilter> filters(MEL_BANDS);
  for (std::size_t j = 0; j < MEL_BANDS; ++j) {
    const double left = hz[j];
    const double centre = hz[j + 1];
    const double right = hz[j + 2];
    // Gives each triangle an area of 1 in Hz, so wide high bands do not outweigh narrow low ones:
    // a band 100 Hz wide peaks at 0.02.
    const double norm = 2.0 / (right - left);
    std::array<float, MEL_FFT_BINS> weights{};
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t k = 0; k < MEL_FFT_BINS; ++k) {
      // Bins lie 16000 / 512 = 31.25 Hz apart, so bin 32 is at 1000 Hz.
      const double bin_hz = static_cast<double>(k) * SAMPLE_RATE / MEL_FFT_SIZE;
      const double rise = (bin_hz - left) / (centre - left);
      const double fall = (right - bin_hz) / (right - centre);
      // The lower of the two slopes forms the triangle; outside it one slope is negative and the
      // weight becomes 0.
      const double weight = std::max(0.0, std::min(rise, fall)) * norm;
      weights[k] = static_cast<float>(weight);
      if (weight > 0.0) {
        if (!first) first = k;
        last = k;
      }
    }
    if (!first) continue;  // no positive weight: first_bin 0, no weights
    filters[j].first_bin = *first;
    // Only the run from the first to the last positive weight is stored, which spares
    // compute_frame the zeros.
    filters[j].weights.assign(weights.begin() + static_cast<std::ptrdiff_t>(*first),
                              weights.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  }
  return filters;
}

std::array<float, MEL_FFT_SIZE> build_window() {
  std::array<float, MEL_FFT_SIZE> window{};
  for (std::size_t n = 0; n < HANN_POINTS; ++n) {
    // Dividing by 399, one less than the number of points, makes the window symmetric, with both
    // end points at 0.
    const float phase = 2.0f * std::numbers::pi_v<float> * static_cast<float>(n) / 399.0f;
    window[HANN_OFFSET + n] = 0.5f - 0.5f * std::cos(phase);
  }
  return window;
}

// One 512-point real forward plan for the process, made once under the
// planner lock. Executing it on each stream's own (equally aligned)
// buffers is thread-safe and gives the same codelets, hence the same bits,
// for every stream.
fftwf_plan shared_plan() {
  static const fftwf_plan plan = [] {
    float* in = fftwf_alloc_real(MEL_FFT_SIZE);
    fftwf_complex* out = fftwf_alloc_complex(MEL_FFT_BINS);
    // FFTW's planner is not thread-safe, so planning needs the lock that other users of the
    // library share.
    std::lock_guard lock(audio_engine::fftw_planner_mutex());
    const fftwf_plan p = fftwf_plan_dft_r2c_1d(static_cast<int>(MEL_FFT_SIZE), in, out, FFTW_ESTIMATE);
    // The plan outlives these buffers, so it must be executed through the call that names its
    // arrays, as compute_frame does.
    fftwf_free(in);
    fftwf_free(out);
    return p;
  }();
  return plan;
}

}  // namespace

const std::vector<MelFilter>& slaney_mel_filters() {
  static const std::vector<MelFilter> filters = build_filters();
  return filters;
}

const std::array<float, MEL_FFT_SIZE>& mel_analysis_window() {
  static const std::array<float, MEL_FFT_SIZE> window = build_window();
  return window;
}

struct LogMelStream::FftScratch {
  float* input = fftwf_alloc_real(MEL_FFT_SIZE);
  fftwf_complex* spectrum = fftwf_alloc_complex(MEL_FFT_BINS);
  fftwf_plan plan = shared_plan();

  FftScratch() {
    // The buffers are sized for the plan by construction; anything else is
    // a programming error.
    if (input == nullptr || spectrum == nullptr || plan == nullptr) {
      std::fputs("fft buffers match the plan\n", stderr);
      std::abort();
    }
  }
  // The plan is left alone, because other streams use the same one.
  ~FftScratch() {
    fftwf_free(input);
    fftwf_free(spectrum);
  }
  FftScratch(const FftScratch&) = delete;
  FftScratch& operator=(const FftScratch&) = delete;
};

// The buffer starts with zeros, so the first frames reach back before the first real sample. Frame
// positions count from the start of this padding.
LogMelStream::LogMelStream() : m_samples(MEL_LEFT_PADDING, 0.0f), m_fft(std::make_unique<FftScratch>()) {}
LogMelStream::LogMelStream(LogMelStream&&) noexcept = default;
LogMelStream& LogMelStream::operator=(LogMelStream&&) noexcept = default;
LogMelStream::~LogMelStream() = default;

void LogMelStream::compute_frame(std::uint64_t start) {
  const auto& window = mel_analysis_window();
  // start is a position in the whole padded stream, while the buffer begins at m_dropped; start
  // must not lie before that.
  const std::size_t offset = static_cast<std::size_t>(start - m_dropped);
  for (std::size_t p = 0; p < MEL_FFT_SIZE; ++p) {
    // A frame may be computed with just 456 samples present. The missing ones are read as 0 and
    // fall under the zero tail of the window, so the result is the same as with all 512.
    const float sample = offset + p < m_samples.size() ? m_samples[offset + p] : 0.0f;
    m_fft->input[p] = sample * window[p];
  }
  fftwf_execute_dft_r2c(m_fft->plan, m_fft->input, m_fft->spectrum);
  std::array<float, MEL_FFT_BINS> power{};
  for (std::size_t k = 0; k < MEL_FFT_BINS; ++k) {
    const float re = m_fft->spectrum[k][0];
    const float im = m_fft->spectrum[k][1];
    power[k] = re * re + im * im;
  }
  MelFrame frame{};
  const auto& filters = slaney_mel_filters();
  for (std::size_t j = 0; j < MEL_BANDS; ++j) {
    const MelFilter& filter = filters[j];
    float energy = 0.0f;
    for (std::size_t i = 0; i < filter.weights.size() && filter.first_bin + i < MEL_FFT_BINS; ++i) {
      energy += filter.weights[i] * power[filter.first_bin + i];
    }
    // The guard keeps the logarithm finite: pure silence gives about -16.64.
    frame[j] = std::log(energy + LOG_GUARD);
  }
  m_pending.push_back(frame);
}

LogMelStream nemotron_log_mel() { return LogMelStream(); }

void log_mel_push(LogMelStream& stream, std::span<const float> samples) {
  for (const float x : samples) {
    // The very first sample passes unchanged, as it has no predecessor. The raw sample is
    // remembered, not the filtered one, and it carries over to the next push, so splitting the
    // audio differently does not alter the frames.
    stream.m_samples.push_back(stream.m_previous_sample ? x - PRE_EMPHASIS * *stream.m_previous_sample : x);
    stream.m_previous_sample = x;
  }
  std::uint64_t start = MEL_HOP_SAMPLES * stream.m_frames_emitted;
  while (stream.m_dropped + stream.m_samples.size() >= start + SAMPLES_NEEDED) {
    stream.compute_frame(start);
    ++stream.m_frames_emitted;
    start = MEL_HOP_SAMPLES * stream.m_frames_emitted;
  }
  // Only the samples of frames still to come are kept, so the buffer does
  // not grow with the recording.
  const auto used = static_cast<std::size_t>(start - stream.m_dropped);
  if (used > 0) {
    stream.m_samples.erase(stream.m_samples.begin(), stream.m_samples.begin() + static_cast<std::ptrdiff_t>(used));
    stream.m_dropped = start;
  }
}

std::optional<std::vector<float>> take_mel_window(LogMelStream& stream) {
  // Nothing is removed until a full set of new frames is waiting, so a call that comes too early
  // changes nothing.
  if (stream.m_pending.size() < MEL_NEW_FRAMES) return std::nullopt;
  std::vector<float> window(MEL_BANDS * MEL_WINDOW_FRAMES, 0.0f);
  for (std::size_t c = 0; c < MEL_CONTEXT_FRAMES; ++c) {
    // The context is stored frame by frame and the window band by band, so the indices are
    // swapped. This copy must finish before the loop below overwrites the context.
    for (std::size_t b = 0; b < MEL_BANDS; ++b) window[b * MEL_WINDOW_FRAMES + c] = stream.m_context[c * MEL_BANDS + b];
  }
  for (std::size_t n = 0; n < MEL_NEW_FRAMES; ++n) {
    const MelFrame& frame = stream.m_pending.front();
    for (std::size_t b = 0; b < MEL_BANDS; ++b) window[b * MEL_WINDOW_FRAMES + MEL_CONTEXT_FRAMES + n] = frame[b];
    // The last new frames are saved as the context of the next window, before they leave the
    // queue.
    if (n >= MEL_NEW_FRAMES - MEL_CONTEXT_FRAMES) {
      const std::size_t c = n - (MEL_NEW_FRAMES - MEL_CONTEXT_FRAMES);
      std::copy(frame.begin(), frame.end(), stream.m_context.begin() + static_cast<std::ptrdiff_t>(c * MEL_BANDS));
    }
    stream.m_pending.pop_front();
  }
  return window;
}

}  // namespace tavik::providers_local::nemotron
