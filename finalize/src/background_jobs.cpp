#include "tavik/finalize/background_jobs.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "tavik/base/thread_name.h"
#include "tavik/platform/heap_release.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::finalize {
namespace {

// One background job at a time in the process. A std::mutex cannot be left
// poisoned: a job that failed abruptly released it while its exception
// unwound through the worker's body.
std::mutex g_background_work;
std::atomic<bool> g_running{false};

}  // namespace

namespace detail {

bool on_background_worker() { return transcript::has_background_priority_mark(); }

void run_on_new_background_worker(const std::function<void()>& body) {
  std::lock_guard lock(g_background_work);
  g_running.store(true, std::memory_order_release);
  {
    std::jthread worker = base::start_named_thread("finalize-job", [&body](std::stop_token) {
      // Lowering may be refused; the job then runs at the priority it has.
      transcript::lower_thread_priority();
      body();
    });
  }
  // The job's models, tracks and buffers are freed by now, but the
  // allocator keeps what its threads freed resident for them: hand it back
  // before the next job can start, or once the recording that runs now
  // has stopped.
  platform::release_free_heap_when_idle();
  g_running.store(false, std::memory_order_release);
}

}  // namespace detail

bool background_job_running() { return g_running.load(std::memory_order_acquire); }

}  // namespace tavik::finalize
