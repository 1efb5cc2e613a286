/*
 * Keeps a bounded run of samples addressed by absolute position, so audio that arrives with gaps
 * or overlaps can be taken out as aligned frames, and holds a time origin that is set once.
 * m_start is the position of the first held sample and moves on whenever samples leave the front.
 */
#include "tavik/live_pipeline/live_echo.h"

#include <algorithm>

namespace tavik::live_pipeline {

void PositionedRing::append_at(std::uint64_t position, std::span<const std::int16_t> samples) {
  if (m_samples.empty()) {
    m_start = position;
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
  } else {
    const std::uint64_t end_position = end();
    if (position > end_position) {
      const std::uint64_t gap = position - end_position;
      // Zeros for so long a gap would fill the whole ring, so it restarts at the new position.
      if (gap > m_max_len) {
        m_samples.clear();
        m_start = position;
      } else {
        m_samples.insert(m_samples.end(), gap, 0);
      }
      m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    } else {
      // Samples already held win: with the end at 100, a block of 50 at 80 skips 20 and adds 30.
      const std::uint64_t skip = end_position - position;
      if (skip < samples.size()) m_samples.insert(m_samples.end(), samples.begin() + skip, samples.end());
    }
  }
  if (m_samples.size() > m_max_len) {
    const std::size_t drop = m_samples.size() - m_max_len;
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(drop));
    m_start += drop;
  }
}

bool PositionedRing::take_frame_at(std::uint64_t a, std::span<std::int16_t> out) {
  if (m_samples.empty() || a >= end()) return false;
  // Positions of the frame that are not held stay zero.
  std::fill(out.begin(), out.end(), std::int16_t{0});
  const std::uint64_t from = std::max(a, m_start);
  const std::uint64_t to = std::min(a + out.size(), end());
  for (std::uint64_t pos = from; pos < to; ++pos) out[pos - a] = m_samples[pos - m_start];
  const std::uint64_t drop_to = std::min(a + out.size(), end());
  if (drop_to > m_start) {
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(drop_to - m_start));
    m_start = drop_to;
  }
  return true;
}

void MicTimeOrigin::set_once(std::uint64_t host_ns) {
  // Zero means unset, so later calls change nothing.
  std::uint64_t unset = 0;
  m_ns.compare_exchange_strong(unset, host_ns);
}

std::optional<std::uint64_t> MicTimeOrigin::get() const {
  const std::uint64_t ns = m_ns.load();
  return ns == 0 ? std::nullopt : std::optional<std::uint64_t>(ns);
}

}  // namespace tavik::live_pipeline
