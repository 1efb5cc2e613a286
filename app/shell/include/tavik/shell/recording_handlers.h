#pragma once
// The recording commands on the dispatcher: start, snapshot, pause,
// resume, stop, cancel and finish of the one recording, its microphone
// switch and mute, its live transcript, the default title,
// reduce_transparency, and the finalize commands at the recording boundary
// (recording_resume_finalize, read_finalize_status, mark_session_complete,
// repair_session). Every handler is registered whether or not the
// application holds a profile; without one the calls that need the
// recording control are rejected with a plain text.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "tavik/recording_control/finalize_commands.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/shell/command_registry.h"

namespace tavik::shell {

struct RecordingCommandHost {
  // Null without a profile.
  std::shared_ptr<recording_control::RecordingControl> control;
  // Null without a profile. Its commands whose finalize hook is missing are
  // not registered.
  std::shared_ptr<recording_control::FinalizeCommands> finalize;
};

void register_recording_commands(Dispatcher& dispatcher, std::shared_ptr<RecordingCommandHost> host);

// The application's exit: waits up to 80 polls for a start under way, then
// stops an active recording as stop_recording stops it ("app exit:
// flushing active recording"; a failure is logged at WARN). Blocks.
void flush_recording_at_exit(recording_control::RecordingControl& control, std::chrono::milliseconds poll);

// The whole exit flush: the recording's (when there is a control), then
// each of `steps` in order. Blocks.
void run_exit_flush(recording_control::RecordingControl* control, const std::vector<std::function<void()>>& steps,
                    std::chrono::milliseconds poll);

// The exit flush's step for the live workers: the live diarize passes of
// stopped recordings are ended, waiting at most 3 s in all; the next
// launch's recovery finishes those sessions.
std::function<void()> live_workers_shutdown();

}  // namespace tavik::shell
