#include "pulse_record.h"

#include <fmt/format.h>

#include <memory>

#include "communications_mode.h"
#include "log_targets.h"
#include "pulse_silence.h"
#include "record_overflow.h"
#include "tavik/audio_engine/capture_packets.h"
#include "tavik/audio_engine/pulse_capture.h"
#include "tavik/base/log.h"

namespace tavik::audio_engine::pulse {
namespace {

// The server hands recorded data on in pieces of about 20 ms.
constexpr pa_usec_t FRAGMENT_USEC = 20'000;
// An idle loop turn waits this long for server traffic.
constexpr std::chrono::microseconds IDLE_WAIT{5000};

using Clock = std::chrono::steady_clock;

// Owns the record stream.
struct RecordStream {
  pa_stream* stream = nullptr;
  ~RecordStream() {
    if (stream == nullptr) return;
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};

// Capture time of the next unread byte: now, less the data waiting in
// this client's queue and the device's and transport's latency as the
// server last reported them. The server's own smoothed latency estimate
// is not used: it takes about a second to settle after a stream starts,
// and the first packet's time anchors the whole track. 0 when the server
// has not sent timing yet.
std::uint64_t capture_time_ns(pa_stream* stream, const pa_sample_spec& sampling) {
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (timing == nullptr) return 0;
  const std::size_t queued = pa_stream_readable_size(stream);
  if (queued == static_cast<std::size_t>(-1)) return 0;
  const std::uint64_t waited_us = pa_bytes_to_usec(queued, &sampling) + timing->source_usec + timing->transport_usec;
  const std::uint64_t now = system_capture_clock().counter_ns();
  const std::uint64_t waited = waited_us * 1000;
  return now > waited ? now - waited : 0;
}

AudioError lost(Connection& connection, pa_stream* stream) {
  const int error = pa_context_errno(connection.context());
  const bool failed = pa_stream_get_state(stream) == PA_STREAM_FAILED || !connection.healthy();
  return server_error("stream lost", failed || error != 0 ? pa_strerror(error) : "stream ended");
}

}  // namespace

AudioResult<void> run_record_stream(Connection& connection, const CaptureDevice& device, Track track,
                                    const TrackCells& cells, const MicMode& mic_mode,
                                    const std::atomic<bool>& stop_flag, const Sender<AudioResult<void>>* ready,
                                    std::atomic<bool>* started) {
  const std::string kind(track_text(track));
  auto setup_failed = [&](AudioError error) -> AudioResult<void> {
    if (ready != nullptr) ready->send(std::unexpected(error));
    return std::unexpected(std::move(error));
  };

  bool os_path = false;
  if (!device.loopback && mic_mode.kind == MicMode::Kind::VoiceProcessing) {
    auto comms = open_communications_client(connection, device.source_name, mic_mode.reference_endpoint_id,
                                            mic_mode.os_aec_active);
    if (comms) {
      os_path = true;
    } else {
      TAVIK_LOG_INFO(log_target::PULSE,
                     "sound server echo canceller declined — raw capture, software AEC stays on: {}",
                     comms.error().to_string());
    }
  }
  if (!os_path && mic_mode.kind == MicMode::Kind::VoiceProcessing) {
    if (mic_mode.os_aec_active) mic_mode.os_aec_active->store(false);
    TAVIK_LOG_INFO(log_target::PULSE, "PulseAudio mic capture path: raw");
  }

  pa_sample_spec sampling{};
  sampling.format = PA_SAMPLE_FLOAT32NE;
  sampling.rate = device.sample_rate == 0 ? 48000 : device.sample_rate;
  sampling.channels = static_cast<std::uint8_t>(std::clamp<std::uint16_t>(device.channels, 1, PA_CHANNELS_MAX));
  pa_channel_map map{};
  pa_channel_map_init_extend(&map, sampling.channels, PA_CHANNEL_MAP_DEFAULT);

  RecordStream record;
  record.stream = pa_stream_new(connection.context(), "tavik capture", &sampling, &map);
  if (record.stream == nullptr) return setup_failed(server_error("pa_stream_new", connection.last_error()));
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FRAGMENT_USEC, &sampling));
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_record(record.stream, device.source_name.c_str(), &attr, flags) < 0) {
    return setup_failed(server_error("pa_stream_connect_record", connection.last_error()));
  }
  pa_stream* stream = record.stream;
  const bool settled = connection.run_until(
      [stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      Clock::now() + REQUEST_TIMEOUT);
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    return setup_failed(server_error("pa_stream_connect_record",
                                     settled ? connection.last_error() : std::string("no answer from the server")));
  }

  std::unique_ptr<SilenceRenderer> renderer;
  if (device.loopback) {
    auto started_renderer = SilenceRenderer::start(connection, device.sink_name, sampling);
    if (started_renderer) {
      renderer = std::move(*started_renderer);
    } else {
      TAVIK_LOG_WARN(log_target::WASAPI,
                     "WASAPI silence renderer setup failed; loopback may stall on silent endpoints: {}",
                     started_renderer.error().to_string());
    }
  }

  if (ready != nullptr) ready->send(AudioResult<void>{});
  if (started != nullptr) started->store(true);

  const std::size_t frame_bytes = pa_frame_size(&sampling);
  CapturePacketProcessor processor(kind, sampling.rate, sampling.channels, SampleType::F32, cells, Clock::now());
  std::uint64_t device_frames = 0;
  std::uint64_t hole_frames = 0;
  // Device time is lost only where this loop did not read for longer than
  // the server's buffer of the stream holds.
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream);
  RecordOverflow overflow(sampling.rate,
                          std::chrono::microseconds(pa_bytes_to_usec(granted ? granted->maxlength : attr.maxlength,
                                                                     &sampling)),
                          Clock::now());

  while (!stop_flag.load()) {
    processor.begin_turn(Clock::now());
    if (renderer) {
      if (auto r = renderer->top_up(); !r)
        TAVIK_LOG_DEBUG(log_target::WASAPI, "silence push: {}", r.error().to_string());
    }
    if (!connection.pump() || pa_stream_get_state(stream) != PA_STREAM_READY) return std::unexpected(lost(connection, stream));
    overflow.read_at(Clock::now());
    const std::size_t readable = pa_stream_readable_size(stream);
    if (readable == static_cast<std::size_t>(-1)) {
      return std::unexpected(server_error("pa_stream_readable_size", connection.last_error()));
    }
    if (readable == 0) {
      connection.pump_for(IDLE_WAIT);
      overflow.read_at(Clock::now());
      processor.idle_turn(Clock::now());
      continue;
    }
    // Drain every piece that is waiting before the next wait.
    while (true) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        return std::unexpected(server_error("pa_stream_peek", connection.last_error()));
      }
      if (bytes == 0) break;
      if (data == nullptr) {
        // A hole: the server's position moved on without data, which is
        // device time this stream lost.
        hole_frames += bytes / frame_bytes;
      } else {
        CapturePacket packet;
        packet.data = data;
        packet.frames = static_cast<std::uint32_t>(bytes / frame_bytes);
        packet.capture_ns = capture_time_ns(stream, sampling);
        packet.discontinuity = hole_frames > 0;
        // The capture clock is not asked whether time was lost: the server
        // hands data on late or in bursts without losing any of it.
        const std::uint64_t devpos = device_frames + hole_frames + overflow.take_lost_frames();
        packet.device_position = devpos;
        processor.process(packet, Clock::now());
        device_frames = devpos + packet.frames;
        hole_frames = 0;
      }
      if (pa_stream_drop(stream) < 0) return std::unexpected(server_error("pa_stream_drop", connection.last_error()));
    }
  }

  processor.finish();
  renderer.reset();
  return {};
}

}  // namespace tavik::audio_engine::pulse
