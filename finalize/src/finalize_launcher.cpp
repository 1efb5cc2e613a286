#include "tavik/finalize/finalize_launcher.h"

#include <atomic>
#include <thread>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/live_diarize.h"
#include "tavik/finalize/pending_finalize.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::finalize {
namespace {

constexpr std::chrono::milliseconds KEEPALIVE_STEP{50};

// Rewrites a live stage of the status file with a fresh time, every
// interval, until stopped. The status lock is held across the read and the
// rewrite, so a stage the run writes meanwhile is never overwritten.
void keepalive_loop(const std::filesystem::path& folder, std::chrono::milliseconds interval, std::stop_token stop) {
  const auto step = std::min(interval, KEEPALIVE_STEP);
  while (!stop.stop_requested()) {
    std::chrono::milliseconds elapsed{0};
    while (elapsed < interval) {
      if (stop.stop_requested()) return;
      std::this_thread::sleep_for(step);
      elapsed += step;
    }
    if (stop.stop_requested()) return;
    auto lock = lock_finalize_status();
    auto status = read_finalize_status_file(folder);
    if (status && !is_final_stage(status->stage)) {
      write_finalize_status_file(folder, status->stage, status->progress, status->message);
    }
  }
}

FinalizeError still_processing(std::string_view session_id) {
  TAVIK_LOG_INFO(log_target::FINALIZE,
                 "finalize for {}: a finalize of this session is already running; not starting another", session_id);
  return FinalizeError::config(std::string(STILL_PROCESSING));
}

}  // namespace

struct FinalizeRunGuard::State {
  FinalizeSlot slot;
  sealfile::SessionKeyPin pin;
  std::jthread keepalive;
};

FinalizeRunGuard::FinalizeRunGuard(std::unique_ptr<State> state) : m_state(std::move(state)) {}
FinalizeRunGuard::FinalizeRunGuard(FinalizeRunGuard&& other) noexcept = default;

FinalizeRunGuard::~FinalizeRunGuard() {
  if (!m_state) return;
  // The keepalive ends before the slot is free, so a new claim of the
  // session never overlaps an old keepalive write.
  m_state->keepalive.request_stop();
  if (m_state->keepalive.joinable()) m_state->keepalive.join();
  const std::string id = m_state->slot.session_id();
  { FinalizeSlot freed = std::move(m_state->slot); }
  remove_pending_finalize(id);
  m_state.reset();
}

const std::string& FinalizeRunGuard::session_id() const { return m_state->slot.session_id(); }

std::optional<FinalizeRunGuard> claim_finalize_run(const std::filesystem::path& session_folder,
                                                   std::string_view session_id,
                                                   std::chrono::milliseconds keepalive_interval) {
  auto slot = claim_finalize_slot(session_id);
  if (!slot) return std::nullopt;
  std::jthread keepalive =
      base::start_named_thread("finalize-keepalive", [session_folder, keepalive_interval](std::stop_token stop) {
        keepalive_loop(session_folder, keepalive_interval, stop);
      });
  auto state = std::unique_ptr<FinalizeRunGuard::State>(
      new FinalizeRunGuard::State{std::move(*slot), sealfile::pin_session_key(session_folder), std::move(keepalive)});
  return FinalizeRunGuard(std::move(state));
}

std::optional<FinalizeSlot> claim_session_for_pass(std::string_view session_id) {
  auto slot = claim_finalize_slot(session_id);
  if (!slot) return std::nullopt;
  // Asked once the slot is held: a road that took the session before the
  // claim is seen, and one that comes after it sees the slot.
  if (is_resume_running(session_id) || is_recovery_queued(session_id) || is_pending_finalize(session_id)) {
    return std::nullopt;
  }
  return slot;
}

bool is_still_processing(const FinalizeError& error) {
  return error.kind() == FinalizeErrorKind::Config && error.text() == STILL_PROCESSING;
}

FinalizeResult<FinalizeOutcome> launch_finalize(const FinalizeContext& context, const FinalizeRequest& request,
                                                FinalizeProgressSink& sink) {
  auto guard = claim_finalize_run(context.session_dir(request.session_id), request.session_id);
  if (!guard) return std::unexpected(still_processing(request.session_id));
  auto result = run_background_job([&] {
    const transcript::FinalizeCpuBracket section;
    return finalize_session(context, request, sink);
  });
  if (!result) take_live_diarize_result(request.session_id);
  return result;
}

FinalizeResult<FinalizeOutcome> resume_finalize(const FinalizeContext& context, const FinalizeRequest& request,
                                                FinalizeProgressSink& sink) {
  const std::filesystem::path folder = context.session_dir(request.session_id);
  // A resume claims no running-finalize slot: background jobs run one at a
  // time in the process, so it never overlaps a launch of the session. It
  // holds the session's resume slot instead, which a cut claims too: the
  // tail must not write the whole meeting's summary and audio into a
  // session a cut is shortening, nor a cut move files the tail is writing.
  auto resuming = claim_resume_slot(request.session_id);
  if (!resuming) return std::unexpected(still_processing(request.session_id));
  return run_background_job([&]() -> FinalizeResult<FinalizeOutcome> {
    const transcript::FinalizeCpuBracket section;
    const auto start = finalize_stage(sink, folder, std::chrono::steady_clock::now(), std::nullopt, stage::FINALIZING,
                                      0.7f, "resuming");
    return post_transcript_steps(context, request, sink, start);
  });
}

}  // namespace tavik::finalize
