#pragma once
// The recording commands on the dispatcher: start, snapshot, pause,
// resume, stop, cancel and finish of the one recording, the default title
// and reduce_transparency. Every handler is registered whether or not the
// application holds a profile; without one the calls that need the
// recording control are rejected with a plain text.

#include <memory>

#include "tavik/recording_control/recording_control.h"
#include "tavik/shell/command_registry.h"

namespace tavik::shell {

struct RecordingCommandHost {
  // Null without a profile.
  std::shared_ptr<recording_control::RecordingControl> control;
};

void register_recording_commands(Dispatcher& dispatcher, std::shared_ptr<RecordingCommandHost> host);

}  // namespace tavik::shell
