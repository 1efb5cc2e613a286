/*
 * Queues work until release() and runs it at once afterwards, with one mutex guarding both flag
 * and queue.
 */
#include "start_latch.h"

#include <utility>

namespace tavik::shell {

void StartLatch::then(std::function<void()> work) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_released) {
      m_waiting.push_back(std::move(work));
      return;
    }
  }
  work();
}

void StartLatch::release() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(m_mutex);
    if (m_released) return;
    m_released = true;
    waiting = std::exchange(m_waiting, {});
  }
  // Runs with the lock dropped, so a callback may use this latch again without deadlock.
  for (auto& work : waiting) work();
}

bool StartLatch::released() const {
  std::lock_guard lock(m_mutex);
  return m_released;
}

}  // namespace tavik::shell
