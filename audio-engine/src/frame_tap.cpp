/*
 * Passes capture frames from a sender to a receiver through a bounded ring in shared state.
 * Sending never waits: a full ring drops the new frame and counts it. The receiver polls, and its
 * destruction tells the sender to stop queueing.
 */
#include "tavik/audio_engine/frame_tap.h"

#include <thread>

namespace tavik::audio_engine {

TapSend FrameTapSender::send(const CaptureFrame& frame) const {
  if (!m_state->receiver_alive.load(std::memory_order_acquire)) return TapSend::Gone;
  if (!m_state->ring.try_push(frame)) {
    m_state->dropped_full.fetch_add(1, std::memory_order_relaxed);
    return TapSend::Full;
  }
  return TapSend::Sent;
}

std::size_t FrameTapSender::room() const {
  const std::size_t queued = m_state->ring.size();
  const std::size_t capacity = m_state->ring.capacity();
  // Guards the subtraction against wrapping; the result is a snapshot that a concurrent pop can
  // outdate.
  return queued < capacity ? capacity - queued : 0;
}

FrameTapReceiver::~FrameTapReceiver() {
  // The state pointer is null once the receiver has been moved from.
  if (m_state) m_state->receiver_alive.store(false, std::memory_order_release);
}

bool FrameTapReceiver::try_recv(CaptureFrame& out) { return m_state->ring.try_pop(out); }

bool FrameTapReceiver::recv_for(CaptureFrame& out, std::chrono::milliseconds max_wait, std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  for (;;) {
    // Popping comes before the stop and deadline checks, so a queued frame is delivered even with
    // a zero wait.
    if (m_state->ring.try_pop(out)) return true;
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::uint64_t FrameTapReceiver::dropped_full() const {
  return m_state->dropped_full.load(std::memory_order_relaxed);
}

std::pair<FrameTapSender, FrameTapReceiver> make_frame_tap_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::FrameTapState>(capacity);
  return {FrameTapSender(state), FrameTapReceiver(state)};
}

}  // namespace tavik::audio_engine
