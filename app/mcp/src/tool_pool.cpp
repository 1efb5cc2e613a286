#include "tool_pool.h"

#include "tavik/base/thread_name.h"

namespace tavik::mcp {

ToolPool::ToolPool(std::size_t threads) {
  m_threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    m_threads.push_back(base::start_named_thread("tavik-mcp-tool", [this](std::stop_token stop) { work(stop); }));
  }
}

ToolPool::~ToolPool() {
  {
    // Under the lock, so no thread can miss the stop between its check
    // and its wait.
    std::lock_guard lock(m_mutex);
    for (std::jthread& thread : m_threads) thread.request_stop();
  }
  m_wake.notify_all();
  for (std::jthread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
}

void ToolPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(job));
  }
  m_wake.notify_one();
}

std::size_t ToolPool::running() const {
  std::lock_guard lock(m_mutex);
  return m_running;
}

std::size_t ToolPool::waiting() const {
  std::lock_guard lock(m_mutex);
  return m_queue.size();
}

void ToolPool::work(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    // A stop still lets the queued jobs run: each one has a client waiting.
    m_wake.wait(lock, [&] { return !m_queue.empty() || stop.stop_requested(); });
    if (m_queue.empty()) return;
    std::function<void()> job = std::move(m_queue.front());
    m_queue.pop_front();
    ++m_running;
    lock.unlock();
    job();
    lock.lock();
    --m_running;
  }
}

}  // namespace tavik::mcp
