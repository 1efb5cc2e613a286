#pragma once
// UI events a live task has produced but the bounded UI channel had no
// room for yet. The task stops its other work until they are out, so the
// user sees them in order; a closed channel drops them.
//
// Thread contract: owned by one task.

#include <deque>
#include <memory>

#include "tavik/live_pipeline/live_ui_event.h"

namespace tavik::live_pipeline {

class UiOutbox {
 public:
  void push(LiveUiEvent event) { m_pending.push_back(std::move(event)); }
  // Sends what it can; true when nothing is left waiting (`waker` is woken
  // once room may have come).
  bool flush(const LiveUiSender& ui, const std::shared_ptr<Waker>& waker) {
    while (!m_pending.empty()) {
      if (ui.try_send(m_pending.front(), waker) == SendStatus::Full) return false;
      m_pending.pop_front();  // sent, or dropped by a closed channel
    }
    return true;
  }
  bool empty() const { return m_pending.empty(); }

 private:
  std::deque<LiveUiEvent> m_pending;
};

}  // namespace tavik::live_pipeline
