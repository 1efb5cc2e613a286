#pragma once
// The recording's reaction to system sleep: the sleep watch pauses a
// running recording before the machine suspends and resumes it after the
// wake; this binds its operations to the application's recording and tells
// the page: a fresh "recording:snapshot" after each pause or resume, and
// "recording:slept" with the slept span at the wake.
//
// Thread contract: the operations run on the reaction thread
// "tavik-sleep-reaction"; each takes the handle's mutex itself.

#include <expected>
#include <string>

#include "tavik/foundation/app_error.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/system_sleep/sleep_watch.h"

namespace tavik::recording_control {

// The watch's operations on the control's recording.
system_sleep::SleepRecordingControl sleep_target(RecordingControl& control);

// What the page is told of a step's outcome.
system_sleep::SleepOutcomeReport sleep_report(RecordingControl& control);

// Marks the open recording segment of the session's manifest (the one the
// wake's resume opened) as following a system sleep, under the handle's
// mutex so the recording's own manifest writes wait. Nothing is written
// when nothing changes.
std::expected<void, foundation::AppError> mark_post_sleep_segment(RecordingControl& control,
                                                                  const std::string& session_id);

}  // namespace tavik::recording_control
