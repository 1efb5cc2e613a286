/*
 * Lets threads marked as background priority have their jobs run on one long-lived thread, waiting
 * until the job has run. must_hop_to_runner decides whether a caller needs the detour, and
 * round_trip_through_runner makes it by posting a wrapped job and blocking on a future. The Runner
 * is created once and published through an atomic pointer, which reads as null until then.
 * Separately, a counted bracket passes an empty job to the runner when the count leaves 0 and when
 * it returns to 0.
 */
#include <atomic>
#include <mutex>
#include <thread>

#include "cpu_fatal.h"
#include "job_queue.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::transcript {
namespace {

using detail::cpu_fatal;

// The runner's queue and its thread. Created once and never destroyed:
// the runner serves until the process ends, also while static objects are
// torn down at exit.
class Runner {
 public:
  Runner() {
    try {
      m_thread = base::start_named_thread("normal-priority-runner", [this](std::stop_token stop) { serve(stop); });
    } catch (...) {
      cpu_fatal("spawn the normal-priority runner");
    }
  }

  void post(std::function<void()> job) { m_queue.push(std::move(job)); }
  std::size_t queued() const { return m_queue.size(); }
  std::uint64_t finished() const { return m_finished.load(std::memory_order_acquire); }

 private:
  void serve(std::stop_token stop) {
    m_queue.serve(stop, "normal-priority runner", [this] { m_finished.fetch_add(1, std::memory_order_acq_rel); });
  }

  detail::JobQueue m_queue;
  std::atomic<std::uint64_t> m_finished{0};
  // Started in the constructor body, once m_queue and m_finished exist, because serve uses both
  // from the new thread.
  std::jthread m_thread;
};

std::once_flag g_runner_once;
std::atomic<Runner*> g_runner{nullptr};

// Acquire pairs with the release store in spawn_normal_priority_runner, so a non-null pointer
// shows a fully constructed Runner.
Runner* started_runner() { return g_runner.load(std::memory_order_acquire); }

// The bracket's count. Only the count is guarded; the round trip runs
// after the lock is released.
std::mutex g_bracket_mutex;
std::size_t g_active_jobs = 0;

}  // namespace

void spawn_normal_priority_runner() {
  std::call_once(g_runner_once, [] { g_runner.store(new Runner(), std::memory_order_release); });
}

bool normal_priority_runner_started() { return started_runner() != nullptr; }

std::size_t normal_priority_runner_queued_jobs() {
  const Runner* runner = started_runner();
  return runner ? runner->queued() : 0;
}

std::uint64_t normal_priority_runner_finished_jobs() {
  const Runner* runner = started_runner();
  return runner ? runner->finished() : 0;
}

namespace detail {

bool must_hop_to_runner() {
  if (!has_background_priority_mark()) {
    // An unmarked caller runs its job itself but starts the runner on the way, so a marked caller
    // coming later finds one.
    spawn_normal_priority_runner();
    return false;
  }
  if (started_runner() != nullptr) return true;
  TAVIK_LOG_WARN(detail::CPU_LOG_TARGET, "normal-priority runner not started; running at background priority");
  return false;
}

void round_trip_through_runner(std::function<void()> job) {
  Runner* runner = started_runner();
  if (runner == nullptr) cpu_fatal("normal-priority runner stopped");
  // std::function needs a copyable callable and std::promise can only be moved, hence the shared
  // pointer.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> reply = done->get_future();
  runner->post([done, job = std::move(job)] {
    job();
    done->set_value();
  });
  try {
    reply.get();
  } catch (const std::future_error&) {
    cpu_fatal("normal-priority runner dropped the job");
  }
}

}  // namespace detail

void normal_priority_runner() {
  bool first = false;
  {
    std::lock_guard lock(g_bracket_mutex);
    first = g_active_jobs++ == 0;
  }
  if (first) run_on_normal_priority_runner([] {});
}

void run_at_normal_priority() {
  bool last = false;
  {
    std::lock_guard lock(g_bracket_mutex);
    // The count is unsigned: decrementing it at 0 would wrap to the largest value, and the next
    // entry would not count as first.
    if (g_active_jobs == 0) {
      TAVIK_LOG_WARN(detail::CPU_LOG_TARGET, "finalize bracket left more often than entered");
      return;
    }
    last = --g_active_jobs == 0;
  }
  if (last) run_on_normal_priority_runner([] {});
}

std::size_t active_finalize_jobs() {
  std::lock_guard lock(g_bracket_mutex);
  return g_active_jobs;
}

}  // namespace tavik::transcript
