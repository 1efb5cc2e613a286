/*
 * Counts teardowns through slots that leave their gate once, lets a waiter block until that count
 * is zero, and moves the recording out of its handle under a mutex.
 */
#include "tavik/recording_control/active_recording.h"

namespace tavik::recording_control {

TeardownSlot& TeardownSlot::operator=(TeardownSlot&& other) noexcept {
  if (this != &other) {
    leave();
    m_gate = std::move(other.m_gate);
  }
  return *this;
}

void TeardownSlot::leave() {
  // Moving the pointer out empties the slot first, so a second call finds null and cannot lower
  // the count twice.
  if (auto gate = std::move(m_gate)) gate->leave();
}

TeardownSlot TeardownGate::enter() {
  {
    std::lock_guard lock(m_mutex);
    ++m_count;
  }
  return TeardownSlot(shared_from_this());
}

void TeardownGate::leave() {
  {
    std::lock_guard lock(m_mutex);
    if (m_count > 0) --m_count;
  }
  m_cleared.notify_all();
}

bool TeardownGate::wait_until_clear(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  return m_cleared.wait_for(lock, limit, [this] { return m_count == 0; });
}

std::size_t TeardownGate::count() const {
  std::lock_guard lock(m_mutex);
  return m_count;
}

std::optional<ActiveRecording> ActiveRecordingHandle::take() {
  std::lock_guard lock(m_mutex);
  std::optional<ActiveRecording> taken = std::move(m_slot);
  // A moved-from optional still holds a value; without this reset holds_recording would stay true.
  m_slot.reset();
  return taken;
}

bool ActiveRecordingHandle::holds_recording() {
  std::lock_guard lock(m_mutex);
  return m_slot.has_value();
}

}  // namespace tavik::recording_control
