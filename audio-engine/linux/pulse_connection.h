#pragma once
// One connection to the PulseAudio server (or to PipeWire through
// pipewire-pulse) with a mainloop of its own, driven by the thread that
// owns it. Every wait is bounded: a server that stops answering gives an
// error, never a hang.
//
// The server is found the usual way (PULSE_SERVER, then the user's runtime
// folder); a missing server is never spawned.
//
// Thread contract: a connection and everything created on it belong to
// the thread that drives its mainloop.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavik/audio_engine/audio_error.h"

namespace tavik::audio_engine::pulse {

// How long one request to the server may take before it counts as failed.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{5000};

class Connection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Connects and waits until the context is ready (at most `timeout`).
  static AudioResult<std::unique_ptr<Connection>> open(std::string_view client_name,
                                                       std::chrono::milliseconds timeout = REQUEST_TIMEOUT);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_mainloop* loop() const { return m_loop; }
  pa_context* context() const { return m_context; }

  // Dispatches what is due without blocking; false when the context failed.
  bool pump();
  // Waits up to `max_wait` for server traffic and dispatches it; false
  // when the context failed.
  bool pump_for(std::chrono::microseconds max_wait);
  // Drives the loop until done() or the deadline; false on time-out or a
  // failed context.
  bool run_until(const std::function<bool()>& done, Deadline deadline);
  // Waits for an operation to complete (and releases it); false on
  // time-out or a failed context, in which case the operation is cancelled.
  bool wait(pa_operation* operation, std::chrono::milliseconds timeout = REQUEST_TIMEOUT);

  bool healthy() const;
  // The server's description of the last error, e.g. "Connection refused".
  std::string last_error() const;

 private:
  Connection() = default;
  pa_mainloop* m_loop = nullptr;
  pa_context* m_context = nullptr;
};

// "what: reason" as a PipeWire-kind error (the error kind of the Linux
// audio server, whichever server answers).
AudioError server_error(std::string_view what, std::string_view reason);

}  // namespace tavik::audio_engine::pulse
