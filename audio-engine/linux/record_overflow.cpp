/*
 * Adds up the time by which pauses between reads exceeded the buffer, and converts the total to
 * frames when it is taken. With a 2 s buffer at 48000 Hz, a 2.5 s pause leaves 0.5 s, or 24000
 * frames.
 */
#include "record_overflow.h"

#include <algorithm>

#include "wide_math.h"

namespace tavik::audio_engine::pulse {

RecordOverflow::RecordOverflow(std::uint32_t rate, std::chrono::microseconds buffer, Clock::time_point now)
    : m_rate(rate == 0 ? 1 : rate), m_buffer(buffer), m_last_read(now) {}

void RecordOverflow::read_at(Clock::time_point now) {
  // A time earlier than the last read counts as no pause, and the stored read time never moves
  // back.
  const Clock::duration unread = now > m_last_read ? now - m_last_read : Clock::duration::zero();
  if (unread > m_buffer) m_overflowed += unread - m_buffer;
  m_last_read = std::max(m_last_read, now);
}

std::uint64_t RecordOverflow::take_lost_frames() {
  const auto lost_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(m_overflowed).count();
  m_overflowed = Clock::duration::zero();
  return mul_div_u64(static_cast<std::uint64_t>(lost_ns), m_rate, 1'000'000'000U);
}

}  // namespace tavik::audio_engine::pulse
