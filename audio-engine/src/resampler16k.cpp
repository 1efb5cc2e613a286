#include "tavik/audio_engine/resampler16k.h"

#include <algorithm>
#include <cmath>

#include <soxr.h>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "wide_math.h"

namespace tavik::audio_engine {
namespace {

// Blocks run through a probe resampler to learn how far its output trails
// the exact count; the pattern repeats well within this many blocks.
constexpr std::size_t PROBE_BLOCKS = 64;

// The exact output count after `blocks` whole input blocks.
std::uint64_t due_after(std::uint64_t blocks, std::uint32_t rate) {
  return mul_div_u64(blocks, Resampler16k::BLOCK_SAMPLES * SAMPLE_RATE_HZ, rate);
}

soxr_t create_soxr(std::uint32_t rate, const char** error) {
  soxr_error_t err = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: resampling runs on the capture thread and must not fan out.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t s = soxr_create(static_cast<double>(rate), SAMPLE_RATE_HZ, 1, &err, &io, &quality, &runtime);
  if (err != nullptr) {
    if (s != nullptr) soxr_delete(s);
    *error = err;
    return nullptr;
  }
  return s;
}

// Runs one whole block through soxr; false with the error text on failure.
// The error texts are static, so a failure allocates nothing on the
// capture thread either.
bool run_block(soxr_t s, const float* in, float* out, std::size_t out_capacity, std::size_t* produced,
               const char** error) {
  std::size_t in_done_total = 0;
  *produced = 0;
  while (in_done_total < Resampler16k::BLOCK_SAMPLES) {
    std::size_t in_done = 0;
    std::size_t out_done = 0;
    const soxr_error_t err = soxr_process(s, in + in_done_total, Resampler16k::BLOCK_SAMPLES - in_done_total,
                                          &in_done, out + *produced, out_capacity - *produced, &out_done);
    if (err != nullptr) {
      *error = err;
      return false;
    }
    in_done_total += in_done;
    *produced += out_done;
    if (in_done == 0 && out_done == 0) {
      *error = "resampler made no progress";
      return false;
    }
  }
  return true;
}

}  // namespace

struct Resampler16k::Soxr {
  soxr_t handle = nullptr;
  ~Soxr() {
    if (handle != nullptr) soxr_delete(handle);
  }
};

std::int16_t float_to_i16(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 1.0f) return 32767;
  if (x <= -1.0f) return -32767;
  const float scaled = std::round(x * 32767.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

Resampler16k::Resampler16k(std::uint32_t input_rate, std::uint16_t channels)
    : m_input_rate(input_rate == 0 ? SAMPLE_RATE_HZ : input_rate), m_channels(channels < 2 ? 1 : channels) {
  const std::size_t max_block_out = static_cast<std::size_t>(due_after(1, m_input_rate)) + 1;
  m_pending_output.reserve(std::max<std::size_t>(1280, max_block_out + 2 * FRAME_SAMPLES));
  if (passthrough()) return;

  m_block.assign(BLOCK_SAMPLES, 0.0f);
  // Room for the largest burst soxr hands out in one call.
  m_block_out.assign(4 * max_block_out + 8192, 0.0f);

  const char* error = "";
  // Probe: how many samples behind the exact count soxr's output runs at
  // worst. That many leading zeros make every block's output available as
  // soon as the block is in.
  std::size_t lag = 0;
  std::size_t max_burst = 0;
  if (soxr_t probe = create_soxr(m_input_rate, &error); probe != nullptr) {
    std::uint64_t produced_total = 0;
    for (std::size_t k = 1; k <= PROBE_BLOCKS; ++k) {
      std::size_t produced = 0;
      if (!run_block(probe, m_block.data(), m_block_out.data(), m_block_out.size(), &produced, &error)) break;
      produced_total += produced;
      max_burst = std::max(max_burst, produced);
      const std::uint64_t due = due_after(k, m_input_rate);
      if (due > produced_total) lag = std::max<std::size_t>(lag, static_cast<std::size_t>(due - produced_total));
    }
    soxr_delete(probe);
  }

  m_soxr = std::make_unique<Soxr>();
  m_soxr->handle = create_soxr(m_input_rate, &error);
  if (m_soxr->handle == nullptr) {
    TAVIK_LOG_ERROR(log_target::RESAMPLE, "resampler from {} Hz could not be built; its output is silence: {}",
                    m_input_rate, error);
  }
  m_fifo.assign(lag + 2 * max_burst + 2 * max_block_out + 4096, 0.0f);
  m_fifo_size = lag;  // the leading zeros
}

Resampler16k::~Resampler16k() = default;
Resampler16k::Resampler16k(Resampler16k&&) noexcept = default;
Resampler16k& Resampler16k::operator=(Resampler16k&&) noexcept = default;

void Resampler16k::fifo_push(const float* samples, std::size_t count) {
  if (m_fifo_size + count > m_fifo.size()) {
    // Not expected after the probe; keep every sample rather than lose any.
    std::vector<float> bigger(2 * (m_fifo_size + count));
    for (std::size_t i = 0; i < m_fifo_size; ++i) bigger[i] = m_fifo[(m_fifo_head + i) % m_fifo.size()];
    m_fifo.swap(bigger);
    m_fifo_head = 0;
  }
  for (std::size_t i = 0; i < count; ++i) {
    m_fifo[(m_fifo_head + m_fifo_size) % m_fifo.size()] = samples == nullptr ? 0.0f : samples[i];
    ++m_fifo_size;
  }
}

void Resampler16k::process_block() {
  ++m_blocks;
  const std::uint64_t due = due_after(m_blocks, m_input_rate) - due_after(m_blocks - 1, m_input_rate);

  const char* error = "resampler not available";
  std::size_t produced = 0;
  bool ok = false;
  if (m_fail_next_block) {
    m_fail_next_block = false;
    error = "injected failure";
  } else if (m_soxr && m_soxr->handle != nullptr) {
    ok = run_block(m_soxr->handle, m_block.data(), m_block_out.data(), m_block_out.size(), &produced, &error);
  }
  if (ok) {
    fifo_push(m_block_out.data(), produced);
  } else {
    // The block's time is kept as silence so the track stays aligned.
    if (m_soxr && m_soxr->handle != nullptr) {
      TAVIK_LOG_ERROR(log_target::RESAMPLE, "resampler block failed; {} samples of silence written in its place: {}",
                      due, error);
    }
    fifo_push(nullptr, static_cast<std::size_t>(due));
  }

  for (std::uint64_t i = 0; i < due; ++i) {
    float sample = 0.0f;
    if (m_fifo_size > 0) {
      sample = m_fifo[m_fifo_head];
      m_fifo_head = (m_fifo_head + 1) % m_fifo.size();
      --m_fifo_size;
    }
    m_pending_output.push_back(float_to_i16(sample));
  }
  m_output_samples += due;
  m_block_fill = 0;
}

void Resampler16k::add_mono(float sample, std::vector<Frame>& frames) {
  ++m_input_samples;
  if (passthrough()) {
    m_pending_output.push_back(float_to_i16(sample));
    ++m_output_samples;
    if (m_pending_output.size() == FRAME_SAMPLES) split_frames(frames);
    return;
  }
  m_block[m_block_fill++] = sample;
  if (m_block_fill == BLOCK_SAMPLES) {
    process_block();
    // Frames are cut after every block, so pending output never outgrows
    // its preallocated room however much is pushed at once.
    split_frames(frames);
  }
}

void Resampler16k::push(std::span<const float> interleaved, std::vector<Frame>& frames) {
  if (m_channels == 1) {
    for (const float s : interleaved) add_mono(s, frames);
  } else {
    const std::size_t n = interleaved.size();
    for (std::size_t i = 0; i < n; i += m_channels) {
      const std::size_t group = std::min<std::size_t>(m_channels, n - i);
      float sum = 0.0f;
      for (std::size_t c = 0; c < group; ++c) sum += interleaved[i + c];
      add_mono(sum / static_cast<float>(group), frames);
    }
  }
  split_frames(frames);
}

void Resampler16k::flush(std::vector<Frame>& frames) {
  if (!passthrough() && m_block_fill > 0) {
    std::fill(m_block.begin() + static_cast<std::ptrdiff_t>(m_block_fill), m_block.end(), 0.0f);
    process_block();
  }
  const std::size_t rest = m_pending_output.size() % FRAME_SAMPLES;
  if (rest != 0) {
    m_pending_output.resize(m_pending_output.size() + (FRAME_SAMPLES - rest), 0);
    m_output_samples += FRAME_SAMPLES - rest;
  }
  split_frames(frames);
}

void Resampler16k::split_frames(std::vector<Frame>& frames) {
  std::size_t taken = 0;
  while (m_pending_output.size() - taken >= FRAME_SAMPLES) {
    Frame& frame = frames.emplace_back();
    std::copy_n(m_pending_output.begin() + static_cast<std::ptrdiff_t>(taken), FRAME_SAMPLES, frame.begin());
    taken += FRAME_SAMPLES;
  }
  if (taken > 0) m_pending_output.erase(m_pending_output.begin(), m_pending_output.begin() + static_cast<std::ptrdiff_t>(taken));
}

}  // namespace tavik::audio_engine
