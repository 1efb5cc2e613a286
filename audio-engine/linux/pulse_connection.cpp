/*
 * Turns PulseAudio's callback-driven client API into blocking calls with a deadline. open() builds
 * the loop and context and waits for the connection to settle; later requests are started on the
 * context and handed to wait(). Both go through run_until(), which calls pump_for() in short
 * slices, so callbacks run on the calling thread while it pumps.
 */
#include "pulse_connection.h"

#include <fmt/format.h>

namespace tavik::audio_engine::pulse {

AudioError server_error(std::string_view what, std::string_view reason) {
  return AudioError::pipewire(fmt::format("{}: {}", what, reason));
}

AudioResult<std::unique_ptr<Connection>> Connection::open(std::string_view client_name,
                                                          std::chrono::milliseconds timeout) {
  // Owned from the first step, so each early return below releases what exists so far; the
  // destructor accepts a null context or loop.
  std::unique_ptr<Connection> connection(new Connection());
  connection->m_loop = pa_mainloop_new();
  if (connection->m_loop == nullptr) return std::unexpected(server_error("pa_mainloop_new", "out of memory"));
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "tavik");
  connection->m_context = pa_context_new_with_proplist(pa_mainloop_get_api(connection->m_loop),
                                                       std::string(client_name).c_str(), props);
  pa_proplist_free(props);
  if (connection->m_context == nullptr) return std::unexpected(server_error("pa_context_new", "out of memory"));
  if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(server_error("pa_context_connect", connection->last_error()));
  }
  pa_context* context = connection->m_context;
  // A failed state also ends the wait, so a refused connection is reported at once. True therefore
  // means settled, not connected, which is why the state is read again below.
  const bool ready = connection->run_until(
      [context] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      std::chrono::steady_clock::now() + timeout);
  if (pa_context_get_state(context) != PA_CONTEXT_READY) {
    const std::string reason = ready ? connection->last_error() : std::string("no answer from the audio server");
    return std::unexpected(server_error("pa_context_connect", reason));
  }
  return connection;
}

// The context goes first because it still uses the loop's API while disconnecting.
Connection::~Connection() {
  if (m_context != nullptr) {
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
  }
  if (m_loop != nullptr) pa_mainloop_free(m_loop);
}

bool Connection::healthy() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); }

std::string Connection::last_error() const { return pa_strerror(pa_context_errno(m_context)); }

bool Connection::pump() {
  while (pa_mainloop_iterate(m_loop, 0, nullptr) > 0) {
  }
  return healthy();
}

bool Connection::pump_for(std::chrono::microseconds max_wait) {
  // The timeout is an int in microseconds and a negative one blocks without limit, so max_wait
  // must be from 0 to about 2147 seconds.
  if (pa_mainloop_prepare(m_loop, static_cast<int>(max_wait.count())) < 0) return false;
  if (pa_mainloop_poll(m_loop) < 0) return false;
  if (pa_mainloop_dispatch(m_loop) < 0) return false;
  return healthy();
}

bool Connection::run_until(const std::function<bool()>& done, Deadline deadline) {
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    // With 120 ms left and no traffic the waits are 50, 50 and about 20 ms.
    const auto slice = std::min(left, std::chrono::microseconds(50'000));
    // The dispatch that reports a failure may also have met the condition, so done() gets one more
    // look.
    if (!pump_for(slice) && !done()) return false;
  }
  return true;
}

bool Connection::wait(pa_operation* operation, std::chrono::milliseconds timeout) {
  if (operation == nullptr) return false;
  const bool done = run_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                              std::chrono::steady_clock::now() + timeout);
  // A cancelled operation also leaves the running state, but only a completed one counts as
  // success.
  const bool ok = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
  // Cancelling before the release keeps a late reply from calling back into the caller's state,
  // which is often on its stack.
  if (!ok) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return ok;
}

}  // namespace tavik::audio_engine::pulse
