#pragma once
// The road from a command that wants a session finalized to the cascade,
// and the bookkeeping that keeps finalizes of one session from overlapping.
//
//   auto outcome = launch_finalize(context, request, sink);   // claims, runs, releases
//   auto resumed = resume_finalize(context, request, sink);   // after the label gate
//
// A run holds the session's slot in the running-finalize set through a
// FinalizeRunGuard. While the guard lives, a keepalive thread rewrites the
// session's status file every interval (unless its stage is final), so the
// page never reads a running job as dead, and the session's cached key is
// pinned. Releasing the guard stops the keepalive first, then frees the
// slot, then drops the session's pending-finalize entry (the stopped
// recording's pin), then the guard's own pin.
//
// Thread contract: launch_finalize and resume_finalize block until the run
// ends; call them from a thread that may block for many minutes, never the
// UI thread or an async worker. The guard may be released on any thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/finalize/finalize_context.h"
#include "tavik/finalize/finalize_progress.h"
#include "tavik/finalize/finalize_runs.h"

namespace tavik::finalize {

// The error text of a finalize refused because one of the session runs.
inline constexpr std::string_view STILL_PROCESSING = "This recording is still being processed.";
inline constexpr std::chrono::seconds KEEPALIVE_INTERVAL{30};

// True for the Config error launch_finalize and resume_finalize answer
// when a finalize (or, for a resume, a cut) of the session already runs.
bool is_still_processing(const FinalizeError& error);

class [[nodiscard]] FinalizeRunGuard {
 public:
  FinalizeRunGuard(FinalizeRunGuard&&) noexcept;
  FinalizeRunGuard& operator=(FinalizeRunGuard&&) = delete;
  FinalizeRunGuard(const FinalizeRunGuard&) = delete;
  FinalizeRunGuard& operator=(const FinalizeRunGuard&) = delete;
  ~FinalizeRunGuard();

  const std::string& session_id() const;

 private:
  struct State;
  friend std::optional<FinalizeRunGuard> claim_finalize_run(const std::filesystem::path& session_folder,
                                                            std::string_view session_id,
                                                            std::chrono::milliseconds keepalive_interval);
  explicit FinalizeRunGuard(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// The session's slot with its keepalive and key pin, or none when a
// finalize of the session id already runs.
std::optional<FinalizeRunGuard> claim_finalize_run(const std::filesystem::path& session_folder,
                                                   std::string_view session_id,
                                                   std::chrono::milliseconds keepalive_interval = KEEPALIVE_INTERVAL);

// The session's running-finalize slot for a pass the user asked for by hand
// (a transcription, dedup, polish or voice grouping): the pass rewrites the
// transcript, so while it runs no finalize, recovery or cut may start on
// the session, and the session reads as finalizing. None while another
// road has the session: its finalize or a cut runs, a resume runs, an
// orphan scan has queued its recovery, or its stopped recording waits for
// its finalize.
std::optional<FinalizeSlot> claim_session_for_pass(std::string_view session_id);

// Claims the session (INFO "finalize for {}: a finalize of this session is
// already running; not starting another" and the STILL_PROCESSING error
// when it cannot), runs the whole cascade on a background worker inside a
// normal-priority section, drops the session's live diarize pass when the
// run failed, releases the claim and returns the run's result.
FinalizeResult<FinalizeOutcome> launch_finalize(const FinalizeContext& context, const FinalizeRequest& request,
                                                FinalizeProgressSink& sink);

// Finishes a finalize that stopped at the label gate: holds the session's
// resume slot (the STILL_PROCESSING error, logged as a launch logs it, while
// another resume or a cut of the session holds it; no running-finalize
// slot), then on a background worker inside a normal-priority section
// reports "finalizing" 0.7 "resuming" and runs the tail of the cascade.
FinalizeResult<FinalizeOutcome> resume_finalize(const FinalizeContext& context, const FinalizeRequest& request,
                                                FinalizeProgressSink& sink);

}  // namespace tavik::finalize
