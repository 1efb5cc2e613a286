/*
 * Queues callbacks under a mutex until a one-time release, then runs them with the mutex free;
 * later ones skip the queue.
 */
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
  // Runs unlocked, so work may call then() again; that call runs at once, ahead of entries still
  // waiting here.
  for (auto& work : waiting) work();
}

bool AfterFirstPaint::released() const {
  std::lock_guard lock(m_mutex);
  return m_released;
}

std::function<void()> after_release(std::shared_ptr<AfterFirstPaint> latch, std::function<void()> call,
                                    std::function<void(std::function<void()>)> spawn) {
  return [latch = std::move(latch), call = std::move(call), spawn = std::move(spawn)] {
    if (latch->released()) {
      call();
      return;
    }
    // A release between the check above and this line loses nothing: then() rechecks under the
    // lock and spawns immediately.
    latch->then([call, spawn] { spawn(call); });
  };
}

}  // namespace tavik::shell
