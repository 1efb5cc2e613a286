#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cpu_fatal.h"
#include "job_queue.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::transcript {
namespace {

thread_local const void* t_pool_of_thread = nullptr;

// One for_each_index call: indices are claimed one at a time by whichever
// thread comes first, so a slow index never holds up the others.
struct IndexBatch {
  IndexBatch(std::size_t count, const std::function<void(std::size_t)>& body) : count(count), body(body) {}

  // Claims and runs indices until none is left.
  void work() {
    while (true) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        body(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (++finished == count) done.notify_all();
    }
  }

  void wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return finished == count; });
  }

  const std::size_t count;
  const std::function<void(std::size_t)>& body;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable done;
  std::size_t finished = 0;
  std::exception_ptr failure;
};

class ThreadPool final : public FinalizePool {
 public:
  explicit ThreadPool(unsigned threads) {
    m_threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      m_threads.push_back(
          base::start_named_thread(finalize_thread_name(i), [this](std::stop_token stop) { serve(stop); }));
    }
  }

  unsigned thread_count() const override { return static_cast<unsigned>(m_threads.size()); }

  void spawn(std::function<void()> job) override { m_queue.push(std::move(job)); }

  void for_each_index(std::size_t count, const std::function<void(std::size_t)>& body) override {
    if (count == 0) return;
    // The batch lives on this stack frame: helpers that start after the
    // last index was claimed return without touching the body, and this
    // call returns only after every index has finished.
    auto batch = std::make_shared<IndexBatch>(count, body);
    const bool on_pool = t_pool_of_thread == this;
    const std::size_t helpers = std::min<std::size_t>(count - (on_pool ? 1 : 0), m_threads.size());
    for (std::size_t h = 0; h < helpers; ++h) spawn([batch] { batch->work(); });
    if (on_pool) batch->work();
    batch->wait();
    if (batch->failure) std::rethrow_exception(batch->failure);
  }

 private:
  void serve(std::stop_token stop) {
    lower_thread_priority();
    t_pool_of_thread = this;
    m_queue.serve(stop, "finalize pool", [] {});
  }

  detail::JobQueue m_queue;
  std::vector<std::jthread> m_threads;
};

}  // namespace

FinalizePool& build_finalize_pool() {
  // Never destroyed: the pool serves until the process ends, and a job
  // still running at exit must not be joined by a static destructor.
  static FinalizePool* pool = [] {
    try {
      return static_cast<FinalizePool*>(new ThreadPool(half_logical_cpus()));
    } catch (...) {
      detail::cpu_fatal("build the finalize thread pool");
    }
  }();
  return *pool;
}

}  // namespace tavik::transcript
