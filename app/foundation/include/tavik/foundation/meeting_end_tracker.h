#pragma once
// The meeting-end tracker: decides, from which applications hold the
// microphone and whether the system track is quiet, when a recorded meeting
// has ended, so the stop prompt can be offered. An application that held
// the microphone for 5 seconds arms the prompt; once every armed
// application has let go and the system track has stayed quiet for 5
// seconds, the prompt fires once, naming the application.
//
//   MeetingEndTracker tracker;                       // one per detection thread
//   if (auto app = evaluate_meeting_end(tracker, holders, quiet, now)) show_prompt(*app);
//   reset_meeting_end(tracker);                      // no recording, paused, or prompts off
//
// Log lines go to the target "meeting_detect" at INFO.
//
// Thread contract: a tracker belongs to the one thread that drives it.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavik::foundation {

struct MeetingEndTracker {
  using Instant = std::chrono::steady_clock::time_point;
  // The armed application most recently seen on the microphone.
  std::optional<std::string> app;
  // When the current quiet window opened.
  std::optional<Instant> quiet_since;
  // Every application on the microphone at the last evaluation, with when
  // it was first seen there without interruption; byte order of names.
  std::map<std::string, Instant> seen;
  // The applications that held the microphone for at least 5 seconds.
  std::set<std::string> armed;
  bool fired = false;
};

// One poll: `apps` are the names now on the microphone (any order,
// duplicates allowed). The application to name, exactly once per meeting,
// at the evaluation where the prompt fires.
std::optional<std::string> evaluate_meeting_end(MeetingEndTracker& tracker, const std::vector<std::string>& apps,
                                                bool system_quiet, MeetingEndTracker::Instant now);

// Back to waiting, everything cleared.
void reset_meeting_end(MeetingEndTracker& tracker);

}  // namespace tavik::foundation
