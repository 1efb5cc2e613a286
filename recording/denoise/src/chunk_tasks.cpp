/*
 * Spreads the indices 0 to count - 1 over a few short-lived threads that claim them from a shared
 * atomic counter, and returns how many tasks threw.
 */
#include "tavik/denoise/chunk_tasks.h"


#include <algorithm>
#include <thread>
#include <vector>

#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"

namespace tavik::denoise {

std::size_t run_chunk_tasks(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& task,
                            const std::atomic<bool>* stop) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> thrown{0};
  auto work = [&](std::stop_token) {
    for (;;) {
      // Checked before an index is claimed, so a stop lets running tasks finish and leaves the
      // rest unstarted.
      if (stop != nullptr && stop->load(std::memory_order_acquire)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        task(i);
      } catch (const std::exception& e) {
        thrown.fetch_add(1, std::memory_order_relaxed);
        TAVIK_LOG_ERROR("recording::recorder", "chunk task {} failed: {}", i, e.what());
      } catch (...) {
        thrown.fetch_add(1, std::memory_order_relaxed);
        TAVIK_LOG_ERROR("recording::recorder", "chunk task {} failed", i);
      }
    }
  };
  // Zero workers count as one, and there are no more threads than tasks: 8 workers for 3 tasks
  // start 3 threads, and a count of 0 starts none.
  const std::size_t threads = std::min<std::size_t>(std::max(1u, workers), count);
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) pool.push_back(base::start_named_thread("tavik-chunks", work));
  }  // joined here
  return thrown.load();
}

}  // namespace tavik::denoise
