#pragma once
// A moment of the start that work waits for: the set-up's end (a record
// hotkey pressed before it), the main page's first paint and its first
// screen (the hidden windows' pages, the built-in model's probe and the sync
// server's first reconcile, which would otherwise load or derive beside the
// main page and hold its first frame and the library's rows back).
//
// Thread contract: any thread. A callback runs on the thread that releases
// the latch (the set-up's, or the UI thread at the first paint and the
// first screen), or at once on the caller's thread when the latch was
// released before; callbacks only hand their work on and return.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavik::shell {

class StartLatch {
 public:
  // Runs `work` once the moment has come (now, if it has).
  void then(std::function<void()> work);
  // The moment has come (or is not waited for any longer): runs what
  // waits, in order. Later releases do nothing.
  void release();
  bool released() const;

 private:
  mutable std::mutex m_mutex;
  bool m_released = false;
  std::vector<std::function<void()>> m_waiting;
};

}  // namespace tavik::shell
