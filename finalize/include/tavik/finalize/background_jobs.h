#pragma once
// Background jobs: heavy finishing work (a finalize run, dedup, a full
// transcription pass) runs on a background worker, a thread that lowered
// its own priority and carries the background priority mark, and only one
// such job runs at a time in the process.
//
//   auto result = run_background_job([&] { return dedup_transcript(context, id); });
//
// A caller that is itself a marked thread (a finalize worker, a pool
// thread) runs the job in place: nested jobs neither wait for the
// background-work lock again nor start another thread. Any other caller
// waits for the background-work lock, starts one worker thread for the job,
// waits for it and gets its result; an exception that escaped the job is
// thrown again in the caller after the worker has ended, with the lock
// released.
//
// The heaviest jobs also open a normal-priority section around their work
// (transcript::FinalizeCpuBracket, in tavik/transcript/cpu_runners.h).
//
// Thread contract: callers must be threads that may block (never the UI
// thread or an async worker).

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavik::finalize {

namespace detail {
bool on_background_worker();
// Takes the background-work lock, runs `body` on a new lowered and marked
// worker thread, joins it and releases the lock. `body` must not throw.
void run_on_new_background_worker(const std::function<void()>& body);
}  // namespace detail

template <typename Job>
std::invoke_result_t<Job&> run_background_job(Job&& job) {
  using Result = std::invoke_result_t<Job&>;
  if (detail::on_background_worker()) return std::invoke(job);
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    detail::run_on_new_background_worker([&] {
      try {
        std::invoke(job);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    detail::run_on_new_background_worker([&] {
      try {
        result.emplace(std::invoke(job));
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

// True while some thread runs a job that run_background_job started on a
// worker of its own (for diagnostics and tests).
bool background_job_running();

}  // namespace tavik::finalize
