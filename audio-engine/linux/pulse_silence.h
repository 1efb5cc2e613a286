#pragma once
// The silence renderer of a loopback stream: an ordinary playback stream
// on the captured output that is kept topped up with silence. A server
// suspends an output that nothing plays to, and its monitor then stops
// delivering; the renderer keeps it running. It never carries sound.
//
// Thread contract: the capture thread that owns the connection.

#include <memory>
#include <string>

#include "pulse_connection.h"

namespace tavik::audio_engine::pulse {

class SilenceRenderer {
 public:
  // Opens a playback stream of `sampling` on the sink and waits until it runs.
  // Errors name the failed step ("silence connect: ...").
  static AudioResult<std::unique_ptr<SilenceRenderer>> start(Connection& connection, const std::string& sink,
                                                             const pa_sample_spec& sampling);
  ~SilenceRenderer();
  SilenceRenderer(const SilenceRenderer&) = delete;
  SilenceRenderer& operator=(const SilenceRenderer&) = delete;

  // Writes silence into whatever room the stream's buffer has; nothing
  // when it is full.
  AudioResult<void> top_up();

 private:
  SilenceRenderer(Connection& connection, pa_stream* stream) : m_connection(connection), m_stream(stream) {}
  Connection& m_connection;
  pa_stream* m_stream;
};

}  // namespace tavik::audio_engine::pulse
