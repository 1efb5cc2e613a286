/*
 * Keeps a playback stream on one sink fed with zeros. The static start function creates the
 * stream, connects it, waits for it to become ready and fills it once before handing out the
 * renderer. From then on the owner has to call the top-up often enough that the target buffer
 * doesn't run dry. The connection is held by reference, so it must outlive the renderer.
 */
#include "pulse_silence.h"

#include <array>

namespace tavik::audio_engine::pulse {
namespace {

// 100 ms of buffer at the stream's rate.
constexpr pa_usec_t RENDER_BUFFER_USEC = 100'000;
// Silence is written from one constant block; a top-up needs no buffer of
// its own.
constexpr std::size_t ZERO_BYTES = 16384;
const std::array<std::uint8_t, ZERO_BYTES> ZEROS{};

}  // namespace

AudioResult<std::unique_ptr<SilenceRenderer>> SilenceRenderer::start(Connection& connection, const std::string& sink,
                                                                     const pa_sample_spec& sampling) {
  pa_stream* stream = pa_stream_new(connection.context(), "tavik loopback keep-alive", &sampling, nullptr);
  if (stream == nullptr) return std::unexpected(server_error("silence pa_stream_new", connection.last_error()));
  // The renderer takes the stream over at once, so each error return below releases it through the
  // destructor.
  std::unique_ptr<SilenceRenderer> renderer(new SilenceRenderer(connection, stream));
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // Only the target length is chosen here; the other fields, set to -1, leave the choice to the
  // server. For 48000 Hz stereo float, 100 ms is 4800 frames of 8 bytes, or 38400 bytes.
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(RENDER_BUFFER_USEC, &sampling));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  // Without the don't-move flag the server could shift the stream to another sink, and the
  // captured one would lose its player.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_playback(stream, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
    return std::unexpected(server_error("silence connect", connection.last_error()));
  }
  const bool settled = connection.run_until(
      [stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        // A failed or terminated stream ends the wait too, so a refusal is reported without
        // sitting out the timeout.
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      std::chrono::steady_clock::now() + REQUEST_TIMEOUT);
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    return std::unexpected(
        server_error("silence connect", settled ? connection.last_error() : std::string("no answer")));
  }
  if (auto r = renderer->top_up(); !r) return std::unexpected(std::move(r).error());
  return renderer;
}

SilenceRenderer::~SilenceRenderer() {
  if (m_stream == nullptr) return;
  pa_stream_set_state_callback(m_stream, nullptr, nullptr);
  // Disconnecting is valid only while the stream is being created or is ready; the reference is
  // dropped in either case.
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) pa_stream_disconnect(m_stream);
  pa_stream_unref(m_stream);
}

AudioResult<void> SilenceRenderer::top_up() {
  if (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
    return std::unexpected(server_error("silence stream", "not running"));
  }
  std::size_t room = pa_stream_writable_size(m_stream);
  if (room == static_cast<std::size_t>(-1)) {
    return std::unexpected(server_error("pa_stream_writable_size", m_connection.last_error()));
  }
  const std::size_t frame = pa_frame_size(pa_stream_get_sample_spec(m_stream));
  while (room >= frame) {
    std::size_t bytes = std::min(room, ZERO_BYTES);
    // A write must hold whole frames: with 12-byte frames a full block is cut from 16384 to 16380
    // bytes.
    bytes -= bytes % frame;
    if (pa_stream_write(m_stream, ZEROS.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      return std::unexpected(server_error("silence pa_stream_write", m_connection.last_error()));
    }
    room -= bytes;
  }
  return {};
}

}  // namespace tavik::audio_engine::pulse
