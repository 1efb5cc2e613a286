#pragma once
// A fixed number of threads running queued jobs in order of arrival. The
// MCP server's tool calls go through it, so a client sending many calls at
// once gets them run a few at a time instead of one thread each.
//
// Thread contract: submit() and the counters from any thread; destruction
// runs the jobs already queued, then joins the threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik::mcp {

class ToolPool {
 public:
  explicit ToolPool(std::size_t threads);
  ~ToolPool();
  ToolPool(const ToolPool&) = delete;
  ToolPool& operator=(const ToolPool&) = delete;

  // The job must not throw.
  void submit(std::function<void()> job);
  std::size_t running() const;
  std::size_t waiting() const;

 private:
  void work(std::stop_token stop);

  mutable std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::deque<std::function<void()>> m_queue;
  std::size_t m_running = 0;
  std::vector<std::jthread> m_threads;
};

}  // namespace tavik::mcp
