/*
 * Runs body(i) for the indexes below count on the calling thread plus helper threads, which draw
 * from one atomic counter, so a slow index does not hold up the rest.
 */
#include "tavik/base/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "tavik/base/thread_name.h"

namespace tavik::base {

void parallel_for(std::size_t count, std::size_t max_threads, std::size_t min_per_thread,
                  const std::function<void(std::size_t)>& body) {
  // With count 10, min_per_thread 4 and max_threads 8, by_work is 2, so the caller gets one
  // helper. A count of 0 still gives 1 thread, which keeps threads - 1 from wrapping.
  const std::size_t by_work = count / std::max<std::size_t>(min_per_thread, 1);
  const std::size_t threads = std::clamp<std::size_t>(std::min(max_threads, by_work), 1, std::max<std::size_t>(count, 1));
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      // Only the first exception is kept.
      if (!failure) failure = std::current_exception();
      next.store(count);  // the others stop at their next index
    }
  };
  {
    // Leaving this block joins the helpers, so failure can be read below without the mutex and the
    // captured locals outlive their users.
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
      helpers.emplace_back([&] {
        set_current_thread_name("parallel-for");
        work();
      });
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tavik::base
