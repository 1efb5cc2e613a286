#include "tavik/audio_engine/wav_frame_writer.h"

#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/audio_engine/audio_format.h"
#include "tavik/base/log.h"
#include "wide_math.h"

namespace tavik::audio_engine {
namespace {

constexpr std::size_t SILENCE_PIECE_BYTES = 8192;
constexpr std::array<std::uint8_t, SILENCE_PIECE_BYTES> ZERO_BLOCK{};

}  // namespace

WriterTarget WriterTarget::file(std::filesystem::path path, TrackSinkOpener opener) {
  WriterTarget t;
  t.m_path = std::move(path);
  t.m_opener = std::move(opener);
  return t;
}

WriterTarget WriterTarget::shared(std::shared_ptr<SharedSampleBuffer> buffer) {
  WriterTarget t;
  t.m_buffer = std::move(buffer);
  return t;
}

WavFrameWriter::WavFrameWriter(std::unique_ptr<TrackSink> sink, std::shared_ptr<SharedSampleBuffer> buffer,
                               const CaptureClock& clock)
    : m_sink(std::move(sink)), m_buffer(std::move(buffer)), m_clock(&clock) {
  m_opened_at_mono_ns = clock.monotonic_ns();
  m_opened_at_counter_ns = clock.counter_ns();
}

WavFrameWriter::WavFrameWriter(WavFrameWriter&&) noexcept = default;
WavFrameWriter& WavFrameWriter::operator=(WavFrameWriter&&) noexcept = default;

WavFrameWriter::~WavFrameWriter() {
  // A writer dropped without finish still leaves a complete file behind.
  if (m_sink) (void)m_sink->finish();
}

AudioResult<WavFrameWriter> WavFrameWriter::create(WriterTarget target, std::uint32_t sample_rate,
                                                   const CaptureClock& clock) {
  if (sample_rate != SAMPLE_RATE_HZ) {
    return std::unexpected(
        AudioError::invalid_frame(fmt::format("WavFrameWriter only supports 16 kHz; got {}", sample_rate)));
  }
  if (target.m_buffer) return WavFrameWriter(nullptr, std::move(target.m_buffer), clock);
  auto sink = target.m_opener(target.m_path);
  if (!sink) return std::unexpected(AudioError::io(std::move(sink).error()));
  return WavFrameWriter(std::move(*sink), nullptr, clock);
}

std::uint64_t WavFrameWriter::samples_written() const {
  if (m_sink) return m_sink->data_bytes() / 2;
  if (m_buffer) {
    std::lock_guard lock(m_buffer->mutex);
    return m_buffer->samples.size();
  }
  return 0;
}

AudioResult<void> WavFrameWriter::write_silence(std::uint64_t count) {
  if (m_buffer) {
    std::lock_guard lock(m_buffer->mutex);
    m_buffer->samples.resize(m_buffer->samples.size() + count, 0);
    return {};
  }
  if (!m_sink) return std::unexpected(AudioError::invalid_frame("writer closed"));
  std::uint64_t bytes_left = count * 2;
  while (bytes_left > 0) {
    const std::size_t piece = bytes_left < SILENCE_PIECE_BYTES ? static_cast<std::size_t>(bytes_left)
                                                               : SILENCE_PIECE_BYTES;
    if (auto r = m_sink->append(std::span(ZERO_BLOCK.data(), piece)); !r) {
      return std::unexpected(AudioError::io(std::move(r).error()));
    }
    bytes_left -= piece;
  }
  return {};
}

void WavFrameWriter::continue_timeline_of(const WavFrameWriter& previous) {
  // A file that never got a frame has no timeline to continue; the new one
  // aligns with its own opening.
  if (!previous.m_started) return;
  const std::uint64_t written_ns = mul_div_u64(previous.samples_written(), 1'000'000'000ULL, SAMPLE_RATE_HZ);
  m_opened_at_counter_ns = previous.m_opened_at_counter_ns == 0 ? 0 : previous.m_opened_at_counter_ns + written_ns;
  m_opened_at_mono_ns = previous.m_opened_at_mono_ns + written_ns;
  m_started = previous.m_started;
}

AudioResult<void> WavFrameWriter::place_by_capture_time(std::uint64_t host_ns) {
  const std::uint64_t elapsed_ns = host_ns > m_opened_at_counter_ns ? host_ns - m_opened_at_counter_ns : 0;
  const std::uint64_t expected = mul_div_u64(elapsed_ns, SAMPLE_RATE_HZ, 1'000'000'000ULL);
  const std::uint64_t position = samples_written();
  // Frames ahead of their time are appended where the track stands, never
  // dropped or trimmed.
  const std::uint64_t gap = expected > position ? expected - position : 0;
  const std::uint64_t threshold = m_started ? GAP_FILL_THRESHOLD_SAMPLES : 1;
  if (gap >= threshold) {
    const double seconds = static_cast<double>(gap) / SAMPLE_RATE_HZ;
    if (gap <= SAMPLE_RATE_HZ * MAX_FILL_SECONDS) {
      if (m_started) {
        TAVIK_LOG_INFO(log_target::WAV, "wav: filling {} samples ({:.2f}s) of silence for a capture gap", gap, seconds);
      } else {
        TAVIK_LOG_DEBUG(log_target::WAV, "wav: padding {} samples ({:.2f}s) of leading silence to align track start",
                        gap, seconds);
      }
      if (auto r = write_silence(gap); !r) return r;
      if (m_started) m_last_gap = gap;
    } else {
      TAVIK_LOG_WARN(log_target::WAV, "wav: stamp gap {:.0f}s exceeds {}s cap — not padding (clock glitch?)", seconds,
                     MAX_FILL_SECONDS);
    }
  }
  m_started = true;
  return {};
}

AudioResult<void> WavFrameWriter::place_first_frame_without_time() {
  m_started = true;
  const std::uint64_t now = m_clock->monotonic_ns();
  const std::uint64_t elapsed_ns = now > m_opened_at_mono_ns ? now - m_opened_at_mono_ns : 0;
  const double elapsed = static_cast<double>(elapsed_ns / 1'000'000'000ULL) +
                         static_cast<double>(elapsed_ns % 1'000'000'000ULL) / 1e9;
  if (elapsed > 0.0 && elapsed <= static_cast<double>(MAX_FILL_SECONDS)) {
    const double wanted = elapsed * SAMPLE_RATE_HZ;
    const std::uint64_t count = wanted >= 1.8446744073709552e19 ? UINT64_MAX
                                : wanted > 0.0                  ? static_cast<std::uint64_t>(wanted)
                                                                : 0;
    if (count > 0) {
      TAVIK_LOG_DEBUG(log_target::WAV, "wav: padding {} samples ({:.2f}s) of leading silence to align track start",
                      count, elapsed);
      if (auto r = write_silence(count); !r) return r;
    }
  } else if (elapsed > static_cast<double>(MAX_FILL_SECONDS)) {
    TAVIK_LOG_WARN(log_target::WAV, "wav: first frame {:.0f}s after open exceeds {}s cap — not padding (clock glitch?)",
                   elapsed, MAX_FILL_SECONDS);
  }
  return {};
}

AudioResult<void> WavFrameWriter::write_frame(std::span<const std::int16_t> samples, std::uint64_t host_ns) {
  if (samples.size() != FRAME_SAMPLES) {
    return std::unexpected(
        AudioError::invalid_frame(fmt::format("frame must be {} samples; got {}", FRAME_SAMPLES, samples.size())));
  }
  if (is_closed()) return std::unexpected(AudioError::invalid_frame("writer closed"));

  m_last_gap = 0;
  if (host_ns != 0 && m_opened_at_counter_ns != 0) {
    if (auto r = place_by_capture_time(host_ns); !r) return r;
  } else if (!m_started) {
    if (auto r = place_first_frame_without_time(); !r) return r;
  }

  if (m_buffer) {
    std::lock_guard lock(m_buffer->mutex);
    m_buffer->samples.insert(m_buffer->samples.end(), samples.begin(), samples.end());
    return {};
  }

  std::array<std::uint8_t, FRAME_SAMPLES * 2> bytes;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes.data(), samples.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < FRAME_SAMPLES; ++i) {
      const auto v = static_cast<std::uint16_t>(samples[i]);
      bytes[2 * i] = static_cast<std::uint8_t>(v);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  if (auto r = m_sink->append(bytes); !r) return std::unexpected(AudioError::io(std::move(r).error()));
  if (auto r = m_sink->after_frame(); !r) return std::unexpected(AudioError::io(std::move(r).error()));
  return {};
}

base::IoResult<void> WavFrameWriter::finish() {
  m_buffer.reset();
  if (!m_sink) return {};
  auto sink = std::move(m_sink);
  return sink->finish();
}

}  // namespace tavik::audio_engine
