#include "live_runtime.h"

#include <boost/asio/post.hpp>
#include <system_error>

#include "log_targets.h"
#include "tavik/base/log.h"

namespace tavik::live_pipeline {
namespace {

// Forwards to the task's waker once the task exists (the waker is made in
// the constructor, before shared_from_this works).
class LateWaker final : public Waker {
 public:
  void set(std::weak_ptr<LiveTask> task) {
    std::lock_guard lock(m_mutex);
    m_task = std::move(task);
  }
  void wake() override {
    std::shared_ptr<LiveTask> task;
    {
      std::lock_guard lock(m_mutex);
      task = m_task.lock();
    }
    if (task) task->schedule();
  }

 private:
  std::mutex m_mutex;
  std::weak_ptr<LiveTask> m_task;
};

}  // namespace

base::IoResult<std::shared_ptr<LiveRuntime>> LiveRuntime::start(std::size_t threads) {
  std::shared_ptr<LiveRuntime> runtime(new LiveRuntime());
  runtime->m_work.emplace(runtime->m_context.get_executor());
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      runtime->m_threads.emplace_back(std::string(LIVE_RUNTIME_THREAD_NAME), [runtime](std::stop_token) {
        // A handler's exception must not end the thread (no task throws on
        // purpose); the runtime goes on with the next handler.
        while (!runtime->m_stopping.load()) {
          try {
            runtime->m_context.run();
            return;
          } catch (const std::exception& error) {
            TAVIK_LOG_ERROR(log_target::LIVE_PIPELINE, "live pipeline: a task failed: {}", error.what());
          }
        }
      });
    }
  } catch (const std::system_error& error) {
    runtime->shutdown(std::chrono::milliseconds(1000));
    return std::unexpected(base::IoError::from_os(error.code().value() != 0 ? error.code().value() : EAGAIN));
  }
  return runtime;
}

LiveRuntime::~LiveRuntime() = default;

void LiveRuntime::spawn(const std::shared_ptr<LiveTask>& task) {
  {
    std::lock_guard lock(m_mutex);
    if (m_shut_down) return;
    m_tasks.push_back(task);
  }
  static_cast<LateWaker&>(*task->m_waker).set(task);
  task->schedule();
}

std::size_t LiveRuntime::task_count() {
  std::lock_guard lock(m_mutex);
  return m_tasks.size();
}

void LiveRuntime::forget(const LiveTask* task) {
  std::shared_ptr<LiveTask> keep;  // dropped after the lock
  std::lock_guard lock(m_mutex);
  for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
    if (it->get() == task) {
      keep = std::move(*it);
      m_tasks.erase(it);
      break;
    }
  }
}

void LiveRuntime::shutdown(std::chrono::milliseconds budget) {
  std::vector<std::shared_ptr<LiveTask>> tasks;
  {
    std::lock_guard lock(m_mutex);
    if (m_shut_down) return;
    m_shut_down = true;
    tasks.swap(m_tasks);
  }
  m_stopping.store(true);
  m_work.reset();
  m_context.stop();
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (auto& thread : m_threads) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (thread.join_for(std::max(left, std::chrono::milliseconds(0))) == base::BoundedThread::End::Abandoned) {
      TAVIK_LOG_WARN(log_target::LIVE_PIPELINE,
                     "live pipeline: a runtime thread did not stop in time; left to end on its own");
    }
  }
  // Handlers still queued hold their tasks; run them here, where a stopped
  // runtime makes them return at once, so that the tasks (and their
  // channel ends) go now rather than with the runtime.
  tasks.clear();
  m_context.restart();
  m_context.poll();
}

LiveTask::LiveTask(std::shared_ptr<LiveRuntime> runtime)
    : m_runtime(std::move(runtime)), m_waker(std::make_shared<LateWaker>()), m_timer(m_runtime->context()) {}

LiveTask::~LiveTask() = default;

void LiveTask::schedule() {
  // A stopped runtime polls nothing more; a queued poll would only keep the
  // task (and the runtime) alive.
  if (m_runtime->m_stopping.load()) return;
  int state = m_state.load();
  while (true) {
    if (state == Idle) {
      if (m_state.compare_exchange_weak(state, Queued)) break;
    } else if (state == Running) {
      if (m_state.compare_exchange_weak(state, Notified)) return;
    } else {
      return;  // already queued, notified or done
    }
  }
  boost::asio::post(m_runtime->context(), [self = shared_from_this()] { self->run(); });
}

void LiveTask::run() {
  if (m_runtime->m_stopping.load()) return;
  m_state.store(Running);
  bool done = false;
  try {
    done = poll();
  } catch (const std::exception& error) {
    TAVIK_LOG_ERROR(log_target::LIVE_PIPELINE, "live pipeline: a task failed and ends: {}", error.what());
    done = true;
  }
  if (done) {
    m_state.store(Done);
    m_timer.cancel();
    m_runtime->forget(this);
    return;
  }
  int expected = Running;
  if (!m_state.compare_exchange_strong(expected, Idle)) {
    // Woken while polling: poll again, behind whatever else is queued.
    m_state.store(Queued);
    boost::asio::post(m_runtime->context(), [self = shared_from_this()] { self->run(); });
  }
}

void LiveTask::wake_after(std::chrono::steady_clock::duration delay) {
  m_timer.expires_after(delay);
  m_timer.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    if (error) return;
    if (auto task = weak.lock()) task->schedule();
  });
}

}  // namespace tavik::live_pipeline
