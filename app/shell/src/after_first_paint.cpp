#include "after_first_paint.h"

#include <utility>

namespace tavik::shell {

void AfterFirstPaint::then(std::function<void()> work) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_released) {
      m_waiting.push_back(std::move(work));
      return;
    }
  }
  work();
}

void AfterFirstPaint::release() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(m_mutex);
    if (m_released) return;
    m_released = true;
    waiting = std::exchange(m_waiting, {});
  }
  for (auto& work : waiting) work();
}

bool AfterFirstPaint::released() const {
  std::lock_guard lock(m_mutex);
  return m_released;
}

}  // namespace tavik::shell
