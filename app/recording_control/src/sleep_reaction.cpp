// The sleep watch bound to the application's recording.

#include "tavik/recording_control/sleep_reaction.h"

#include "tavik/foundation/profile.h"
#include "tavik/recorder_services/sleep_segment.h"
#include "tavik/recording_control/new_recording_details.h"
#include "tavik/recording_control/recording_errors.h"

namespace tavik::recording_control {

namespace {

// Drops the text a successful pause or resume returns and turns its AppError into display text,
// the shape the sleep control's callbacks need.
std::expected<void, std::string> as_text(const std::expected<std::string, foundation::AppError>& done) {
  if (!done) return std::unexpected(foundation::display_app_error(done.error()));
  return {};
}

}  // namespace

// The callbacks hold the control by reference, so it must outlive the returned target and whatever
// keeps it.
system_sleep::SleepRecordingControl sleep_target(RecordingControl& control) {
  system_sleep::SleepRecordingControl target;
  // Only Recording and Paused count as an active session, with the flag true for a paused one. In
  // any other recorder state the sleep reaction sees no recording.
  target.active_session = [&control]() -> std::optional<system_sleep::ActiveSession> {
    const auto snapshot = control.snapshot();
    if (!snapshot) return std::nullopt;
    if (snapshot->state == recording::RecorderState::Recording)
      return system_sleep::ActiveSession{snapshot->session_id, false};
    if (snapshot->state == recording::RecorderState::Paused)
      return system_sleep::ActiveSession{snapshot->session_id, true};
    return std::nullopt;
  };
  target.pause = [&control] { return as_text(control.pause_active_recording()); };
  target.resume = [&control] { return as_text(control.resume_active_recording()); };
  target.mark_post_sleep_segment = [&control](const std::string& session_id) -> std::expected<void, std::string> {
    auto marked = mark_post_sleep_segment(control, session_id);
    if (!marked) return std::unexpected(foundation::display_app_error(marked.error()));
    return {};
  };
  return target;
}

system_sleep::SleepOutcomeReport sleep_report(RecordingControl& control) {
  return [&control](const system_sleep::SleepStepOutcome& outcome) {
    const auto& emit = control.services().emit;
    if (!emit) return;
    // The snapshot goes out for every outcome while a recording exists; the slept event follows it
    // only for a Slept outcome that carries its details.
    if (auto snapshot = control.snapshot()) emit("recording:snapshot", snapshot_payload(snapshot));
    if (outcome.kind == system_sleep::SleepStepOutcome::Kind::Slept && outcome.slept) {
      emit("recording:slept", system_sleep::slept_payload(*outcome.slept));
    }
  };
}

// The id becomes a folder name below, so it is checked before the path is built from it. The
// manifest is then marked under the handle's mutex.
std::expected<void, foundation::AppError> mark_post_sleep_segment(RecordingControl& control,
                                                                  const std::string& session_id) {
  if (!control.services().state) return std::unexpected(foundation::AppError::config("the profile is not available"));
  if (!is_valid_session_id(session_id)) {
    return std::unexpected(foundation::AppError::config("invalid session id: " + session_id));
  }
  const auto folder = foundation::session_dir(control.services().state->profile_dir(), session_id);
  std::lock_guard lock(control.handle().mutex());
  if (auto marked = recorder_services::mark_post_sleep_segment(folder); !marked) {
    return std::unexpected(manifest_write_error(marked.error()));
  }
  return {};
}

void RecordingControl::start_sleep_reaction(bool subscribe) {
  // The mutex makes the check and the assignment one step, so two callers cannot create two
  // watches. A later call changes nothing, and its subscribe value is ignored.
  std::lock_guard lock(m_sleep_mutex);
  if (m_sleep_watch) return;
  m_sleep_watch = system_sleep::sleep_reaction_thread(sleep_target(*this), sleep_report(*this), subscribe);
}

// Null until start_sleep_reaction has run. The pointer is borrowed: this object keeps ownership,
// and the lock covers only the reading of it.
system_sleep::SleepWatch* RecordingControl::sleep_watch() {
  std::lock_guard lock(m_sleep_mutex);
  return m_sleep_watch.get();
}

}  // namespace tavik::recording_control
