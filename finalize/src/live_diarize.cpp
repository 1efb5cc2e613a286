/*
 * Keeps one background job per session in a table that lives as long as the process, guarded by a
 * single mutex. A job is registered, told when recording stops, and then taken out by at most one
 * caller, which either waits for its result or cancels it. Waiting and cancelling happen after the
 * mutex is released, so a slow job does not block the other sessions.
 */
#include "tavik/finalize/live_diarize.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "log_targets.h"
#include "tavik/base/log.h"

namespace tavik::finalize {
namespace {

struct JobTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<LiveDiarizeJob>, std::less<>> jobs;
};

// Never deleted, so the table stays valid for code that still runs while statics are destroyed.
JobTable& table() {
  static auto* jobs = new JobTable();
  return *jobs;
}

std::shared_ptr<LiveDiarizeJob> take_job(std::string_view session_id) {
  JobTable& jobs = table();
  std::lock_guard lock(jobs.mutex);
  const auto found = jobs.jobs.find(session_id);
  if (found == jobs.jobs.end()) return nullptr;
  auto job = std::move(found->second);
  jobs.jobs.erase(found);
  return job;
}

void cancel_job(std::string_view session_id, const std::shared_ptr<LiveDiarizeJob>& job) {
  if (!job->cancel(std::chrono::steady_clock::now() + LIVE_DIARIZE_CANCEL_DEADLINE)) {
    TAVIK_LOG_WARN(log_target::LIVE_DIARIZE, "live diarize {}: worker still running after cancel", session_id);
  }
}

}  // namespace

void register_live_diarize_job(std::string_view session_id, std::shared_ptr<LiveDiarizeJob> job) {
  std::shared_ptr<LiveDiarizeJob> replaced;
  {
    JobTable& jobs = table();
    std::lock_guard lock(jobs.mutex);
    auto& slot = jobs.jobs[std::string(session_id)];
    replaced = std::exchange(slot, std::move(job));
  }
  if (replaced) cancel_job(session_id, replaced);
}

// Leaves the job in the table for await_live_diarize. recording_stopped runs with the mutex held,
// so it must not call back into these functions.
void signal_live_diarize_stop(std::string_view session_id) {
  JobTable& jobs = table();
  std::lock_guard lock(jobs.mutex);
  const auto found = jobs.jobs.find(session_id);
  if (found != jobs.jobs.end() && found->second) found->second->recording_stopped();
}

std::shared_ptr<LiveDiarizeJob> await_live_diarize(std::string_view session_id,
                                                   const std::filesystem::path& session_folder) {
  auto job = take_job(session_id);
  if (!job) return nullptr;
  // The job itself says why a result is not used: late, or its audio changed.
  if (!job->finish(LIVE_DIARIZE_FINISH_DEADLINE, session_folder)) return nullptr;
  return job;
}

// Despite the name, the result is thrown away: the job is removed and cancelled.
void take_live_diarize_result(std::string_view session_id) {
  if (auto job = take_job(session_id)) cancel_job(session_id, job);
}

std::size_t shutdown_live_diarize(std::chrono::milliseconds limit) {
  std::map<std::string, std::shared_ptr<LiveDiarizeJob>, std::less<>> jobs;
  {
    JobTable& table_ = table();
    std::lock_guard lock(table_.mutex);
    jobs.swap(table_.jobs);
  }
  // One deadline for all jobs: with a limit of 5000 ms, a first cancel that takes 4000 leaves 1000
  // for the rest.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t ended = 0;
  for (const auto& entry : jobs) {
    if (entry.second && entry.second->cancel(deadline)) ++ended;
  }
  return ended;
}

std::size_t live_diarize_job_count() {
  JobTable& jobs = table();
  std::lock_guard lock(jobs.mutex);
  return jobs.jobs.size();
}

}  // namespace tavik::finalize
