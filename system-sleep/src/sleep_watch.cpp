// The sleep watch's step: what to pause and resume at each power event.

#include "tavik/system_sleep/sleep_watch.h"

#include <utility>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/json/writer.h"

namespace tavik::system_sleep {
namespace {

// An absent session matches neither paused value, so a false answer when asked for paused does not
// mean the session is running.
bool is(const std::optional<ActiveSession>& active, const std::string& session_id, bool paused) {
  return active && active->session_id == session_id && active->paused == paused;
}

// Asks for the session twice: first to find a running one, then, after the pause, to confirm that
// the same session is now paused. The slot is filled only on that proof, so a recording already
// paused before the suspend is not resumed at the wake.
SleepStepOutcome on_suspend(std::optional<PausedBySleep>& slot, const SleepRecordingControl& control,
                            std::uint64_t at_unix_seconds) {
  // A second suspend before a wake changes nothing: the first pause time stays.
  if (slot) return {};
  const auto active = control.active_session();
  if (!active || active->paused) return {};
  const std::string session_id = active->session_id;
  if (auto paused = control.pause(); !paused) {
    TAVIK_LOG_WARN(log_target::SLEEP_WATCH, "recording: pause for system sleep failed: {}", paused.error());
  }
  // Whatever the pause answered, only a recording now seen paused counts.
  if (!is(control.active_session(), session_id, true)) return {};
  TAVIK_LOG_INFO(log_target::SLEEP_WATCH, "recording: paused session {} for system sleep", session_id);
  slot = PausedBySleep{session_id, at_unix_seconds};
  return SleepStepOutcome{SleepStepOutcome::Kind::Paused, std::nullopt};
}

SleepStepOutcome on_resume(std::optional<PausedBySleep>& slot, const SleepRecordingControl& control,
                           std::uint64_t at_unix_seconds) {
  // Emptied before anything can return or throw, so a wake uses up the remembered pause and the
  // next suspend starts afresh.
  const std::optional<PausedBySleep> taken = std::exchange(slot, std::nullopt);
  if (!taken) return {};
  const std::string& session_id = taken->session_id;
  if (!is(control.active_session(), session_id, true)) {
    TAVIK_LOG_INFO(log_target::SLEEP_WATCH, "recording: session {} was stopped or resumed during sleep; no auto-resume",
                   session_id);
    return {};
  }
  if (auto resumed = control.resume(); !resumed) {
    TAVIK_LOG_WARN(log_target::SLEEP_WATCH, "recording: resume after system sleep failed: {}", resumed.error());
  }
  // The session's state decides, not the answer of resume: an error followed by a running session
  // counts as resumed, a success that leaves it paused does not.
  const bool resumed = is(control.active_session(), session_id, false);
  if (resumed) {
    // Marking waits until the session is seen running again; a failed mark is only logged and the
    // outcome still says resumed.
    if (auto marked = control.mark_post_sleep_segment(session_id); !marked) {
      TAVIK_LOG_WARN(log_target::SLEEP_WATCH, "recording: marking the post-sleep segment failed: {}", marked.error());
    }
    TAVIK_LOG_INFO(log_target::SLEEP_WATCH, "recording: resumed session {} after system sleep", session_id);
  } else {
    TAVIK_LOG_WARN(log_target::SLEEP_WATCH, "recording: session {} stays paused after system sleep", session_id);
  }
  // A pause at 1000 and a wake at 4600 tell the page of 3600 s asleep. The span is returned with
  // resumed false too, so a recording left paused is also reported.
  return SleepStepOutcome{SleepStepOutcome::Kind::Slept,
                          SleptSpan{session_id, taken->paused_at_unix_seconds, at_unix_seconds, resumed}};
}

}  // namespace

SleepStepOutcome mark_sleep_segment(std::optional<PausedBySleep>& slot, PowerEvent event,
                                    const SleepRecordingControl& control, std::uint64_t at_unix_seconds) {
  return event == PowerEvent::Suspend ? on_suspend(slot, control, at_unix_seconds)
                                      : on_resume(slot, control, at_unix_seconds);
}

// The page receives this text with "recording:slept", so renaming a key here changes what its
// reader must look for.
std::string slept_payload(const SleptSpan& span) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("session_id");
  w.string(span.session_id);
  w.key("paused_at_unix_seconds");
  w.u64(span.paused_at_unix_seconds);
  w.key("resumed_at_unix_seconds");
  w.u64(span.resumed_at_unix_seconds);
  w.key("resumed");
  w.boolean(span.resumed);
  w.end_object();
  return w.take_text();
}

}  // namespace tavik::system_sleep
