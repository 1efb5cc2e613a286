#pragma once
// Where CPU-heavy finishing work runs. Finalizing a session (echo
// cancellation, transcription, diarization, summaries) runs while the user
// keeps working, so it runs on threads that lowered their own scheduling
// priority: the finalize pool, the finalize worker threads and the ONNX
// Runtime background workers. A thread that lowered itself carries the
// background priority mark.
//
// A few steps must not run lowered, above all child processes: on Linux a
// process inherits the nice value of the thread that starts it. A marked
// thread hands such a step to the one normal-priority runner thread and
// waits for it.
//
// The runner and the pool are created on first use and live until the
// process ends; neither is ever shut down.
//
// Thread contract: every function may be called from any thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>

namespace tavik::transcript {

// The nice value a lowered thread runs at: well below interactive work,
// yet not starved the way nice 19 would be on a busy machine.
inline constexpr int BACKGROUND_NICE = 10;

// The finalize CPU budget: half the logical CPUs this process may run on
// (sched_getaffinity), at least 1; 1 when the count cannot be read.
unsigned half_logical_cpus();
// The same rule for a given count (none: unknown).
unsigned half_of_logical_cpus(std::optional<unsigned> logical_cpus);

// Lowers the calling thread to BACKGROUND_NICE (setpriority on its thread
// id; a failure is ignored) and sets its background priority mark.
void lower_thread_priority();
bool has_background_priority_mark();

// Starts the "normal-priority-runner" thread unless it runs already. A
// thread carrying the background priority mark never starts it (a new
// thread inherits its creator's nice value); the application's start-up
// starts it from the main thread.
void spawn_normal_priority_runner();
bool normal_priority_runner_started();
// Jobs waiting in the runner's queue and jobs it has finished, for
// diagnostics and tests.
std::size_t normal_priority_runner_queued_jobs();
std::uint64_t normal_priority_runner_finished_jobs();

namespace detail {
// True when the caller must hand its step to the runner: it is marked and
// the runner runs. An unmarked caller starts the runner; a marked caller
// before start-up gets the warning and runs the step itself.
bool must_hop_to_runner();
// Runs the job on the runner and returns once it has run.
void round_trip_through_runner(std::function<void()> job);
}  // namespace detail

// Runs the step at normal priority and returns its result: on the calling
// thread when that thread is not marked (starting the runner if needed),
// else on the runner while the caller waits. An exception the step throws
// on the runner is thrown again in the caller; the runner keeps serving.
template <typename Step>
std::invoke_result_t<Step&> run_on_normal_priority_runner(Step&& step) {
  using Result = std::invoke_result_t<Step&>;
  static_assert(!std::is_reference_v<Result>, "a step returns a value");
  if (!detail::must_hop_to_runner()) return std::invoke(step);
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    detail::round_trip_through_runner([&] {
      try {
        std::invoke(step);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    detail::round_trip_through_runner([&] {
      try {
        result.emplace(std::invoke(step));
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

// The finalize CPU bracket, entered before every finalize job's work and
// left after it, also when the work fails: the first entry and the last
// exit each make one empty round trip through the runner (so a marked
// finalize thread finds the runner running). No lock is held during the
// round trip, so a runner job may itself enter and leave the bracket.
void normal_priority_runner();
void run_at_normal_priority();
std::size_t active_finalize_jobs();

// Enters the bracket on construction and leaves it on destruction.
class FinalizeCpuBracket {
 public:
  FinalizeCpuBracket() { normal_priority_runner(); }
  ~FinalizeCpuBracket() { run_at_normal_priority(); }
  FinalizeCpuBracket(const FinalizeCpuBracket&) = delete;
  FinalizeCpuBracket& operator=(const FinalizeCpuBracket&) = delete;
};

// "finalize-" and the index.
std::string finalize_thread_name(unsigned index);

// The finalize thread pool: half_logical_cpus() threads named finalize-0,
// finalize-1 …, each lowered and marked when it starts.
class FinalizePool {
 public:
  virtual ~FinalizePool() = default;
  virtual unsigned thread_count() const = 0;

  // Queues the job for a pool thread and returns at once. An exception the
  // job throws is logged and dropped; use submit to receive it.
  virtual void spawn(std::function<void()> job) = 0;

  // Runs body(i) for every i in [0, count) on the pool threads and returns
  // when all have finished; the first exception a body threw is thrown
  // again here. A pool thread that calls it works through the indices
  // itself, so nested calls cannot starve the pool; any other caller only
  // waits, so no finishing work runs at its priority.
  virtual void for_each_index(std::size_t count, const std::function<void(std::size_t)>& body) = 0;

  // Queues the job and returns its future (value or exception).
  template <typename Job>
  std::future<std::invoke_result_t<Job&>> submit(Job job) {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Job&>()>>(std::move(job));
    auto future = task->get_future();
    spawn([task] { (*task)(); });
    return future;
  }
};

// The process's finalize pool, built on the first call.
FinalizePool& build_finalize_pool();

}  // namespace tavik::transcript
