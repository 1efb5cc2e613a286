#pragma once
// The shell's async runtime for command tasks: a few named worker threads
// taking closures from one queue. Tasks run detached; nothing waits for
// them. stop_and_join (or destroying the pool) lets the workers run what is
// queued and then ends them; a task queued after that is dropped with the
// pool, never run.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik::shell {

class TaskPool {
 public:
  explicit TaskPool(unsigned workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task; any thread.
  void spawn(std::function<void()> task);
  // Runs what is queued and ends the workers; not from a task.
  void stop_and_join();

 private:
  void run(std::stop_token stop);

  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::jthread> m_workers;
};

}  // namespace tavik::shell
