#pragma once
// The shell's async runtime for command tasks: a few named worker threads
// taking closures from one queue. Tasks run detached; nothing waits for
// them. stop_and_join (or destroying the pool) lets the workers run what is
// queued, and what those tasks queue in turn, and ends them once the queue
// is empty and no task runs; from then on the pool refuses every task.
//
// Hooks that threads outside the pool may call after it has ended (a
// download's worker, a server's thread) hold a Spawner rather than the
// pool: it reaches the pool's queue, never the pool object, and once the
// pool has ended it refuses the task under the queue's lock.

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tavik::shell {

class TaskPool {
 private:
  struct Queue;

 public:
  // Copyable; any thread, also after the pool has gone.
  class Spawner {
   public:
    // Queues a task; one the ended pool refuses is dropped here, unrun.
    void spawn(std::function<void()> task) const;
    // Queues a task; one the ended pool refuses runs here, on the caller's
    // thread.
    void spawn_or_run(std::function<void()> task) const;
    // The spawn function for a hook's field.
    std::function<void(std::function<void()>)> as_function() const;

   private:
    friend class TaskPool;
    explicit Spawner(std::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}
    std::shared_ptr<Queue> m_queue;
  };

  explicit TaskPool(unsigned workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task (dropped once the pool has ended); any thread.
  void spawn(std::function<void()> task);
  Spawner spawner() const { return Spawner(m_queue); }
  // Runs what is queued and ends the workers; not from a task.
  void stop_and_join();

 private:
  std::shared_ptr<Queue> m_queue;
  std::vector<std::jthread> m_workers;
};

}  // namespace tavik::shell
