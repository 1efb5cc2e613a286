#include "tavik/base/bounded_thread.h"

#include "tavik/base/thread_name.h"

namespace tavik::base {

BoundedThread::BoundedThread(std::string name, std::move_only_function<void(std::stop_token)> body)
    : m_state(std::make_shared<State>()) {
  m_thread = std::thread([state = m_state, name = std::move(name), body = std::move(body)]() mutable {
    set_current_thread_name(name);
    bool threw = false;
    try {
      body(state->stop.get_token());
    } catch (...) {
      threw = true;
    }
    std::lock_guard lock(state->mutex);
    state->threw = threw;
    state->done = true;
    state->ended.notify_all();
  });
}

BoundedThread& BoundedThread::operator=(BoundedThread&& other) noexcept {
  if (this != &other) {
    if (running()) {
      request_stop();
      (void)join_for(DEFAULT_JOIN_LIMIT);
    }
    m_state = std::move(other.m_state);
    m_thread = std::move(other.m_thread);
  }
  return *this;
}

BoundedThread::~BoundedThread() {
  if (!running()) return;
  request_stop();
  (void)join_for(DEFAULT_JOIN_LIMIT);
}

void BoundedThread::request_stop() {
  if (m_state) m_state->stop.request_stop();
}

BoundedThread::End BoundedThread::join_for(std::chrono::milliseconds limit) {
  if (!m_thread.joinable()) return End::NotStarted;
  bool done = false;
  bool threw = false;
  {
    std::unique_lock lock(m_state->mutex);
    done = m_state->ended.wait_for(lock, limit, [&] { return m_state->done; });
    threw = m_state->threw;
  }
  if (!done) {
    m_thread.detach();
    return End::Abandoned;
  }
  m_thread.join();
  return threw ? End::Threw : End::Returned;
}

}  // namespace tavik::base
