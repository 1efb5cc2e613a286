#pragma once
// Work that the main window's first paint does not need waits for it: the
// hidden windows' pages and the built-in model's probe would otherwise load
// beside the main page and hold its first frame back.
//
// Thread contract: any thread. A callback runs on the thread that releases
// the latch (the UI thread, at the first paint), or at once on the caller's
// thread when the latch was released before; callbacks only hand their work
// on and return.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavik::shell {

class AfterFirstPaint {
 public:
  // Runs `work` once the main page has painted (now, if it has).
  void then(std::function<void()> work);
  // The page has painted (or will not be waited for any longer): runs what
  // waits, in order. Later releases do nothing.
  void release();
  bool released() const;

 private:
  mutable std::mutex m_mutex;
  bool m_released = false;
  std::vector<std::function<void()>> m_waiting;
};

// `call` as it runs once the latch is released: a call made before waits
// for the release and then runs through `spawn` (the releasing thread only
// hands it on); a call made after runs at once, on the caller's thread.
std::function<void()> after_release(std::shared_ptr<AfterFirstPaint> latch, std::function<void()> call,
                                    std::function<void(std::function<void()>)> spawn);

}  // namespace tavik::shell
