/*
 * Queues samples in a deque of fixed-size blocks. push fills the last block and release drains the
 * front one. m_first + m_held, counted from the front block's start, is where the next value goes,
 * so both calls must keep the two in step.
 */
#include "held_samples.h"

#include <algorithm>

namespace tavik::compress {

void HeldSamples::start(std::uint8_t channels) {
  m_channels = channels == 0 ? 1 : channels;
  clear();
}

void HeldSamples::clear() {
  while (m_blocks.size() > 1) m_blocks.pop_back();
  m_first = 0;
  m_held = 0;
}

void HeldSamples::push(std::span<const std::int16_t> values) {
  while (!values.empty()) {
    const std::size_t end = m_first + m_held;
    if (end == m_blocks.size() * BLOCK_VALUES) {
      m_blocks.push_back(m_spare ? std::move(m_spare) : Block(new std::int16_t[BLOCK_VALUES]));
      m_most_blocks = std::max(m_most_blocks, m_blocks.size());
    }
    // With 40,000 values held from a fresh start there are two blocks, and end lies 40,000 -
    // 32,768 = 7,232 into the last.
    const std::size_t at = end - (m_blocks.size() - 1) * BLOCK_VALUES;
    const std::size_t run = std::min(values.size(), BLOCK_VALUES - at);
    std::copy_n(values.begin(), run, m_blocks.back().get() + at);
    m_held += run;
    values = values.subspan(run);
  }
}

base::IoResult<void> HeldSamples::release(std::size_t values, const OpusSampleSink& sink) {
  values = std::min(values, m_held);
  while (values > 0) {
    const std::size_t run = std::min(values, BLOCK_VALUES - m_first);
    if (auto taken = sink(m_channels, std::span<const std::int16_t>(m_blocks.front().get() + m_first, run)); !taken) {
      return taken;
    }
    // Counted only once the sink has accepted the run, so a failed run stays held.
    m_first += run;
    m_held -= run;
    values -= run;
    if (m_first == BLOCK_VALUES) {
      m_spare = std::move(m_blocks.front());
      m_blocks.pop_front();
      m_first = 0;
    }
  }
  // Nothing held: the next sample goes to the front block's start.
  if (m_held == 0) m_first = 0;
  return {};
}

}  // namespace tavik::compress
