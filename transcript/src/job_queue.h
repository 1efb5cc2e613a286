#pragma once
// A first-in first-out queue of jobs served by one or more owned threads:
// the queue of the normal-priority runner and of the finalize pool.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>

#include "tavik/base/log.h"

namespace tavik::transcript::detail {

class JobQueue {
 public:
  void push(std::function<void()> job) {
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
  }

  std::size_t size() const {
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
  }

  // Runs jobs in arrival order until a stop is requested; `after_each`
  // runs after every job. A job's exception is logged under `who` and does
  // not end the serving thread.
  template <typename AfterEach>
  void serve(std::stop_token stop, std::string_view who, AfterEach after_each) {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(m_mutex);
        if (!m_wake.wait(lock, stop, [this] { return !m_jobs.empty(); })) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      try {
        job();
      } catch (const std::exception& e) {
        TAVIK_LOG_ERROR("transcript::cpu", "{}: a job failed: {}", who, e.what());
      } catch (...) {
        TAVIK_LOG_ERROR("transcript::cpu", "{}: a job failed", who);
      }
      after_each();
    }
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::deque<std::function<void()>> m_jobs;
};

}  // namespace tavik::transcript::detail
