/*
 * Decides when to ask whether a recording should stop, from repeated snapshots of the apps on the
 * microphone and whether the system track is quiet. An app that holds the microphone long enough
 * is armed; once all armed apps have left and the system stays quiet long enough, the prompt fires
 * once. All state is in the caller's tracker, so calls on one tracker must not overlap, and time
 * moves only through `now`.
 */
#include "tavik/foundation/meeting_end_tracker.h"

#include <algorithm>

#include "log_targets.h"
#include "tavik/base/log.h"

namespace tavik::foundation {

namespace {

// Serves both as the time an app must hold the microphone to be armed and as the length of the
// quiet window.
constexpr std::chrono::seconds HOLD{5};

using Instant = MeetingEndTracker::Instant;

// Whole seconds from `since` to `now`, rounded down, reach 5. An instant
// after `now` never does.
bool held_long_enough(Instant since, Instant now) {
  if (since > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - since) >= HOLD;
}

bool any_armed_on_mic(const MeetingEndTracker& tracker) {
  return std::any_of(tracker.armed.begin(), tracker.armed.end(),
                     [&](const std::string& name) { return tracker.seen.contains(name); });
}

}  // namespace

std::optional<std::string> evaluate_meeting_end(MeetingEndTracker& tracker, const std::vector<std::string>& apps,
                                                bool system_quiet, Instant now) {
  // Keep the first-seen instants in step with the microphone.
  std::erase_if(tracker.seen,
                [&](const auto& entry) { return std::find(apps.begin(), apps.end(), entry.first) == apps.end(); });
  // try_emplace leaves a known app's first instant alone. An app missing from a single snapshot
  // was erased above and starts its count anew, though it stays armed if it was.
  for (const auto& name : apps) tracker.seen.try_emplace(name, now);

  std::vector<std::string> stable;
  for (const auto& [name, since] : tracker.seen) {
    if (held_long_enough(since, now)) stable.push_back(name);
  }

  if (tracker.fired) {
    if (stable.empty()) return std::nullopt;
    // Someone holds the microphone again: a new meeting begins, and the
    // first-seen instants carry over into it.
    auto seen = std::move(tracker.seen);
    // The reset clears the whole tracker, `seen` included, so the map is moved out before and put
    // back after. With `fired` now false, the call below goes no deeper than one level.
    reset_meeting_end(tracker);
    tracker.seen = std::move(seen);
    return evaluate_meeting_end(tracker, apps, system_quiet, now);
  }

  for (const auto& name : stable) {
    if (tracker.armed.insert(name).second)
      TAVIK_LOG_INFO(log_target::MEETING_DETECT, "meeting end: {} armed the stop prompt", name);
  }
  // When no armed app is on the microphone, tracker.app keeps its last value, so the prompt can
  // still name an app that has left.
  for (const auto& name : tracker.armed) {
    if (tracker.seen.contains(name)) {
      tracker.app = name;
      break;
    }
  }

  const bool armed_on_mic = any_armed_on_mic(tracker);
  if (!tracker.armed.empty() && !armed_on_mic && system_quiet) {
    if (!tracker.quiet_since) {
      TAVIK_LOG_INFO(log_target::MEETING_DETECT,
                     "meeting end: every armed app left the mic and the system track is quiet");
      tracker.quiet_since = now;
    }
    // The call that opens the window measures zero seconds and returns here. Quiet since second 10
    // fires at the first call from second 15 on.
    if (!held_long_enough(*tracker.quiet_since, now)) return std::nullopt;
    tracker.fired = true;
    TAVIK_LOG_INFO(log_target::MEETING_DETECT, "meeting end: stop prompt fires for {}",
                   tracker.app ? "Some(\"" + *tracker.app + "\")" : std::string("None"));
    return tracker.app;
  }

  // Any sound, or an armed app back on the microphone even briefly, ends the window; the next
  // quiet spell counts from zero.
  if (tracker.quiet_since) {
    tracker.quiet_since.reset();
    TAVIK_LOG_INFO(log_target::MEETING_DETECT, "meeting end: window reset (armed app on the mic: {}, system quiet: {})",
                   armed_on_mic, system_quiet);
  }
  return std::nullopt;
}

void reset_meeting_end(MeetingEndTracker& tracker) { tracker = MeetingEndTracker{}; }

}  // namespace tavik::foundation
