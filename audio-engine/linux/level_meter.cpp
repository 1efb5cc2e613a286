#include "tavik/audio_engine/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "log_targets.h"
#include "pulse_connection.h"
#include "pulse_record.h"
#include "pulse_silence.h"
#include "tavik/base/log.h"

namespace tavik::audio_engine {

namespace {

// An idle loop turn waits this long for server traffic, so a stop is seen
// within a few milliseconds.
constexpr std::chrono::microseconds IDLE_WAIT{5000};

using Clock = std::chrono::steady_clock;

struct MeterStream {
  pa_stream* stream = nullptr;
  ~MeterStream() {
    if (stream == nullptr) return;
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};

// Sums one block's squares and keeps its peak while samples arrive.
class BlockLevel {
 public:
  explicit BlockLevel(std::size_t block_samples) : m_block(std::max<std::size_t>(block_samples, 1)) {}

  template <class Emit>
  void add(const float* samples, std::size_t count, Emit&& emit) {
    for (std::size_t i = 0; i < count; ++i) {
      const double x = samples[i];
      m_sum += x * x;
      m_peak = std::max(m_peak, std::fabs(x));
      if (++m_count == m_block) {
        emit(LevelReading{static_cast<float>(std::sqrt(m_sum / double(m_count))), static_cast<float>(m_peak)});
        m_sum = 0;
        m_peak = 0;
        m_count = 0;
      }
    }
  }

 private:
  std::size_t m_block;
  std::size_t m_count = 0;
  double m_sum = 0;
  double m_peak = 0;
};

AudioError stream_lost(pulse::Connection& connection, pa_stream* stream) {
  const int error = pa_context_errno(connection.context());
  const bool failed = pa_stream_get_state(stream) == PA_STREAM_FAILED || !connection.healthy();
  return pulse::server_error("meter stream lost", failed || error != 0 ? pa_strerror(error) : "stream ended");
}

}  // namespace

AudioResult<void> run_level_meter_stream(const CaptureSource& source, std::stop_token stop,
                                         const std::function<void(const LevelReading&)>& on_level,
                                         std::chrono::milliseconds block) {
  auto opened = pulse::Connection::open("tavik level meter");
  if (!opened) return std::unexpected(std::move(opened).error());
  pulse::Connection& connection = **opened;
  auto device = pulse::resolve_capture_device(connection, source);
  if (!device) return std::unexpected(std::move(device).error());

  pa_sample_spec sampling{};
  sampling.format = PA_SAMPLE_FLOAT32NE;
  sampling.rate = device->sample_rate == 0 ? 48000 : device->sample_rate;
  sampling.channels = static_cast<std::uint8_t>(std::clamp<std::uint16_t>(device->channels, 1, PA_CHANNELS_MAX));
  pa_channel_map map{};
  pa_channel_map_init_extend(&map, sampling.channels, PA_CHANNEL_MAP_DEFAULT);

  MeterStream meter;
  meter.stream = pa_stream_new(connection.context(), "tavik level meter", &sampling, &map);
  if (meter.stream == nullptr) return std::unexpected(pulse::server_error("pa_stream_new", connection.last_error()));
  // Pieces of a quarter block keep the readings evenly spaced.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(block).count() / 4), &sampling));
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(meter.stream, device->source_name.c_str(), &attr, flags) < 0) {
    return std::unexpected(pulse::server_error("pa_stream_connect_record", connection.last_error()));
  }
  pa_stream* stream = meter.stream;
  const bool settled = connection.run_until(
      [stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      Clock::now() + pulse::REQUEST_TIMEOUT);
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    return std::unexpected(pulse::server_error(
        "pa_stream_connect_record", settled ? connection.last_error() : std::string("no answer from the server")));
  }

  std::unique_ptr<pulse::SilenceRenderer> renderer;
  if (device->loopback) {
    auto started = pulse::SilenceRenderer::start(connection, device->sink_name, sampling);
    if (started) {
      renderer = std::move(*started);
    } else {
      TAVIK_LOG_WARN(log_target::METER, "meter keep-alive on {} failed; the level may stall while nothing plays: {}",
                     device->sink_name, started.error().to_string());
    }
  }

  const std::size_t frame_bytes = pa_frame_size(&sampling);
  const std::size_t block_samples =
      static_cast<std::size_t>(sampling.rate) * static_cast<std::size_t>(block.count()) / 1000 * sampling.channels;
  BlockLevel level(block_samples);
  // A piece that is not a whole number of floats cannot come from a float
  // stream; copying keeps the reads aligned whatever the server hands out.
  std::vector<float> aligned;
  while (!stop.stop_requested()) {
    if (renderer) (void)renderer->top_up();
    if (!connection.pump() || pa_stream_get_state(stream) != PA_STREAM_READY) {
      return std::unexpected(stream_lost(connection, stream));
    }
    const std::size_t readable = pa_stream_readable_size(stream);
    if (readable == static_cast<std::size_t>(-1)) {
      return std::unexpected(pulse::server_error("pa_stream_readable_size", connection.last_error()));
    }
    if (readable == 0) {
      connection.pump_for(IDLE_WAIT);
      continue;
    }
    while (!stop.stop_requested()) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        return std::unexpected(pulse::server_error("pa_stream_peek", connection.last_error()));
      }
      if (bytes == 0) break;
      if (data == nullptr) {
        // A hole: time without data reads as silence.
        aligned.assign(bytes / frame_bytes * sampling.channels, 0.0F);
      } else {
        aligned.resize(bytes / sizeof(float));
        std::memcpy(aligned.data(), data, aligned.size() * sizeof(float));
      }
      level.add(aligned.data(), aligned.size(), on_level);
      if (pa_stream_drop(stream) < 0) {
        return std::unexpected(pulse::server_error("pa_stream_drop", connection.last_error()));
      }
    }
  }
  renderer.reset();
  return {};
}

}  // namespace tavik::audio_engine
