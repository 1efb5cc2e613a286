#include "tavik/base/bounded_thread.h"

#include <atomic>
#include <cstdlib>

#include "tavik/base/thread_name.h"

namespace tavik::base {

namespace {

// How many abandoned bodies still run. Never destroyed: the exit handler
// and bodies ending during the exit use it.
struct AbandonedBodies {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
};

AbandonedBodies& abandoned_bodies() {
  static auto* bodies = new AbandonedBodies;
  return *bodies;
}

std::atomic<bool> g_exit_started{false};

void wait_for_abandoned_bodies() {
  g_exit_started.store(true);
  AbandonedBodies& bodies = abandoned_bodies();
  std::unique_lock lock(bodies.mutex);
  bodies.changed.wait_for(lock, BoundedThread::EXIT_WAIT_LIMIT, [&] { return bodies.running == 0; });
}

// Called with the body's state locked (the lock order: state, then this).
void count_abandoned_body() {
  // Registered at the first abandonment, after the libraries a body can be
  // inside have set up their globals, so it runs before those go.
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(wait_for_abandoned_bodies); });
  AbandonedBodies& bodies = abandoned_bodies();
  std::lock_guard lock(bodies.mutex);
  ++bodies.running;
}

void uncount_abandoned_body() {
  AbandonedBodies& bodies = abandoned_bodies();
  std::lock_guard lock(bodies.mutex);
  --bodies.running;
  bodies.changed.notify_all();
}

}  // namespace

bool process_exit_started() { return g_exit_started.load(); }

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
    if (state->abandoned) uncount_abandoned_body();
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
    if (!done) {
      m_state->abandoned = true;
      count_abandoned_body();
    }
  }
  if (!done) {
    m_thread.detach();
    return End::Abandoned;
  }
  m_thread.join();
  return threw ? End::Threw : End::Returned;
}

}  // namespace tavik::base
