#pragma once
// The live diarize jobs: during a recording a worker of the live speaker
// naming follows the recorded system track step by step; when the
// recording stops it finishes its pass over the rest of the track, and the
// finalize waits for that result instead of segmenting the track again.
// The jobs of all sessions live in one process-wide table keyed by session
// id (exact bytes), behind one mutex.
//
//   register_live_diarize_job(id, job);   // the live naming, at start
//   signal_live_diarize_stop(id);         // stop_recording, after the recorder stopped
//   auto job = await_live_diarize(id, folder);   // the finalize cascade
//   take_live_diarize_result(id);         // a failed finalize drops the pass
//
// Thread contract: any thread. The table's mutex is held only to look a job
// up, add it or take it out; waits happen after it is let go.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace tavik::voiceprints {
struct LiveDiarizeResult;
}

namespace tavik::finalize {

// One session's live diarize worker, implemented by the live speaker naming.
class LiveDiarizeJob {
 public:
  virtual ~LiveDiarizeJob() = default;
  // The recording ended: raises the worker's recording-stopped flag, then
  // wakes it (a sleeping worker goes on at once, a busy one does not sleep
  // next time). Never blocks; a second call changes nothing.
  virtual void recording_stopped() = 0;
  // Tells the worker to finish and waits at most `deadline` for its
  // result. False when it did not finish in time (it is then cancelled) or
  // when the session's chunk audio changed after its pass, so the result
  // must not be used.
  virtual bool finish(std::chrono::seconds deadline, const std::filesystem::path& session_folder) = 0;
  // Raises the cancel flag, wakes the worker and waits until `deadline` at
  // the latest for it to end, dropping what it produced. False when it
  // still runs.
  virtual bool cancel(std::chrono::steady_clock::time_point deadline) = 0;
  // What the pass learned about the system track, once finish() said it
  // can be used; null when the worker keeps no such record. The job owns
  // it and keeps it alive while the job lives.
  virtual const voiceprints::LiveDiarizeResult* live_result() const { return nullptr; }
};

// How long the finalize waits for a stop-time pass, and for a cancelled one.
inline constexpr std::chrono::seconds LIVE_DIARIZE_FINISH_DEADLINE{120};
inline constexpr std::chrono::seconds LIVE_DIARIZE_CANCEL_DEADLINE{5};

// Adds the session's job; one already there is replaced (and cancelled).
void register_live_diarize_job(std::string_view session_id, std::shared_ptr<LiveDiarizeJob> job);

// Tells the session's job, if any, that the recording stopped. The job
// stays in the table for the finalize.
void signal_live_diarize_stop(std::string_view session_id);

// Takes the session's job out and waits for its result. The job when its
// result can be used; null when there is none, when it was late or when
// the chunk audio changed after its pass (the job's finish() says which).
std::shared_ptr<LiveDiarizeJob> await_live_diarize(std::string_view session_id,
                                                   const std::filesystem::path& session_folder);

// Takes the session's job out, cancels it and drops its result; a worker
// still running after the cancel deadline is left with WARN "live diarize
// {}: worker still running after cancel". Nothing for a session without one.
void take_live_diarize_result(std::string_view session_id);

// The application's exit: takes every job out of the table and cancels it,
// all of them against one deadline, now + `limit` (the next launch's
// recovery diarizes those sessions). A worker still running then is left
// as it is, without a word. The number of jobs it ended.
std::size_t shutdown_live_diarize(std::chrono::milliseconds limit);

// Jobs now in the table (for tests).
std::size_t live_diarize_job_count();

}  // namespace tavik::finalize
