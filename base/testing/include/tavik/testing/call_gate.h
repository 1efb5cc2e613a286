#pragma once
// Holds whoever passes once armed, until opened: a call a test keeps in
// progress on the thread that makes it (a hook, a fault injector).
//
//   CallGate gate;
//   gate.arm();                        // from here on, pass() holds
//   ...the code under test calls gate.pass() on its own thread...
//   ASSERT_TRUE(gate.wait_entered(std::chrono::seconds(30)));
//   gate.open();                       // every held and later pass goes on

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavik::testing {

class CallGate {
 public:
  void arm() {
    std::lock_guard lock(m_mutex);
    m_armed = true;
  }
  void pass() {
    std::unique_lock lock(m_mutex);
    if (!m_armed) return;
    m_entered = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
  }
  // Whether a call has passed since arm(), waited for up to `limit`.
  bool wait_entered(std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_entered; });
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_armed = false;
  bool m_entered = false;
  bool m_open = false;
};

}  // namespace tavik::testing
