#include "tavik/shell/task_pool.h"

#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"

namespace tavik::shell {

TaskPool::TaskPool(unsigned workers) {
  for (unsigned i = 0; i < std::max(1u, workers); ++i) {
    m_workers.push_back(base::start_named_thread("tavik-async", [this](std::stop_token stop) { run(stop); }));
  }
}

TaskPool::~TaskPool() { stop_and_join(); }

void TaskPool::stop_and_join() {
  for (auto& worker : m_workers) worker.request_stop();
  m_wake.notify_all();
  for (auto& worker : m_workers) {
    if (worker.joinable()) worker.join();
  }
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(task));
  }
  m_wake.notify_one();
}

void TaskPool::run(std::stop_token stop) {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      if (!m_wake.wait(lock, stop, [this] { return !m_queue.empty(); })) return;
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // A task's failure must not end the worker.
    try {
      task();
    } catch (const std::exception& e) {
      TAVIK_LOG_ERROR("tavik_app", "async task failed: {}", e.what());
    } catch (...) {
      TAVIK_LOG_ERROR("tavik_app", "async task failed");
    }
  }
}

}  // namespace tavik::shell
