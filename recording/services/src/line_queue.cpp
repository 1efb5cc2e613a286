#include "line_queue.h"

namespace tavik::recorder_services::detail {

LineQueue::LineQueue(std::size_t capacity) : m_cells(new Cell[capacity]), m_mask(capacity - 1) {
  for (std::size_t i = 0; i < capacity; ++i) m_cells[i].sequence.store(i, std::memory_order_relaxed);
}

LineQueue::Push LineQueue::try_push(std::string&& line) {
  if (!m_consumer_alive.load(std::memory_order_acquire)) return Push::Gone;
  std::size_t position = m_enqueue.load(std::memory_order_relaxed);
  Cell* cell = nullptr;
  while (true) {
    cell = &m_cells[position & m_mask];
    const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
    const auto difference = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
    if (difference == 0) {
      if (m_enqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
    } else if (difference < 0) {
      return Push::Full;
    } else {
      position = m_enqueue.load(std::memory_order_relaxed);
    }
  }
  cell->line = std::move(line);
  cell->sequence.store(position + 1, std::memory_order_release);
  m_signal.fetch_add(1, std::memory_order_release);
  m_signal.notify_one();
  return Push::Queued;
}

bool LineQueue::try_pop(std::string& out) {
  const std::size_t position = m_dequeue.load(std::memory_order_relaxed);
  Cell& cell = m_cells[position & m_mask];
  const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
  if (static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position + 1) < 0) return false;
  out = std::move(cell.line);
  cell.line = std::string();
  m_dequeue.store(position + 1, std::memory_order_relaxed);
  cell.sequence.store(position + m_mask + 1, std::memory_order_release);
  return true;
}

std::optional<std::string> LineQueue::pop_wait() {
  std::string line;
  while (true) {
    const std::uint32_t seen = m_signal.load(std::memory_order_acquire);
    if (try_pop(line)) return line;
    if (m_closed.load(std::memory_order_acquire)) {
      // A producer may have claimed a cell just before the close; its line
      // is taken if it has been published by now.
      if (try_pop(line)) return line;
      return std::nullopt;
    }
    m_signal.wait(seen, std::memory_order_acquire);
  }
}

void LineQueue::close() {
  m_closed.store(true, std::memory_order_release);
  m_signal.fetch_add(1, std::memory_order_release);
  m_signal.notify_all();
}

}  // namespace tavik::recorder_services::detail
