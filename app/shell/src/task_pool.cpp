#include "tavik/shell/task_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"

namespace tavik::shell {

struct TaskPool::Queue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;
  // Tasks being run now: each may still queue more.
  unsigned running = 0;
  bool stopping = false;
  bool ended = false;

  // Queues the task unless the pool has ended; a refused task stays with
  // the caller.
  bool offer(std::function<void()>& task) {
    {
      std::lock_guard lock(mutex);
      if (ended) return false;
      tasks.push_back(std::move(task));
    }
    changed.notify_one();
    return true;
  }
};

namespace {

void run_task(const std::function<void()>& task) {
  // A task's failure must not end the worker.
  try {
    task();
  } catch (const std::exception& e) {
    TAVIK_LOG_ERROR("tavik_app", "async task failed: {}", e.what());
  } catch (...) {
    TAVIK_LOG_ERROR("tavik_app", "async task failed");
  }
}

}  // namespace

void TaskPool::Spawner::spawn(std::function<void()> task) const { (void)m_queue->offer(task); }

void TaskPool::Spawner::spawn_or_run(std::function<void()> task) const {
  if (!m_queue->offer(task)) run_task(task);
}

std::function<void(std::function<void()>)> TaskPool::Spawner::as_function() const {
  return [spawner = *this](std::function<void()> task) { spawner.spawn(std::move(task)); };
}

TaskPool::TaskPool(unsigned workers) : m_queue(std::make_shared<Queue>()) {
  for (unsigned i = 0; i < std::max(1u, workers); ++i) {
    m_workers.push_back(base::start_named_thread("tavik-async", [queue = m_queue](std::stop_token) {
      std::unique_lock lock(queue->mutex);
      while (true) {
        queue->changed.wait(lock, [&] { return !queue->tasks.empty() || (queue->stopping && queue->running == 0); });
        if (queue->tasks.empty()) {
          // Stopping, with nothing queued and nothing running that could
          // queue more: the pool has ended.
          queue->ended = true;
          queue->changed.notify_all();
          return;
        }
        std::function<void()> task = std::move(queue->tasks.front());
        queue->tasks.pop_front();
        ++queue->running;
        lock.unlock();
        run_task(task);
        // What the task holds goes while it still counts as running.
        task = nullptr;
        lock.lock();
        --queue->running;
        if (queue->stopping && queue->running == 0) queue->changed.notify_all();
      }
    }));
  }
}

TaskPool::~TaskPool() { stop_and_join(); }

void TaskPool::stop_and_join() {
  {
    std::lock_guard lock(m_queue->mutex);
    m_queue->stopping = true;
  }
  m_queue->changed.notify_all();
  for (auto& worker : m_workers) {
    if (worker.joinable()) worker.join();
  }
  std::lock_guard lock(m_queue->mutex);
  m_queue->ended = true;
}

void TaskPool::spawn(std::function<void()> task) { spawner().spawn(std::move(task)); }

}  // namespace tavik::shell
