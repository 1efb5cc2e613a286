/*
 * Stops capture by moving the control sender and thread out under the mutex, then asks for
 * shutdown and joins with the mutex released.
 */
#include "tavik/session_store/workers.h"

namespace tavik::session_store {

void CaptureEngineHandle::stop() {
  std::jthread thread;
  audio_engine::CaptureControlSender control;
  {
    std::lock_guard lock(m_mutex);
    control = std::move(m_control);
    thread = std::move(m_thread);
  }
  if (control) (void)audio_engine::capture_control_request(control, audio_engine::capture_requests::Shutdown{});
  control.reset();
  if (thread.joinable()) thread.join();
}

}  // namespace tavik::session_store
