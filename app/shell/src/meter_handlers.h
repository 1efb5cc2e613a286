#pragma once
// The microphone meter and speech-level commands on the dispatcher:
// start_mic_meter, stop_mic_meter, calibrate_speech_level,
// speech_levels_list and speech_level_set_override. The meters live as
// long as the dispatcher's handlers; a recording's start releases them
// through the returned object.

#include <memory>

#include "tavik/commands/settings_commands.h"
#include "tavik/foundation/app_state.h"
#include "tavik/recording_control/mic_meter.h"
#include "tavik/shell/command_registry.h"

namespace tavik::shell {

// Without a state (no profile) the speech-level commands answer with a
// plain text.
std::shared_ptr<recording_control::MicMeters> register_meter_commands(Dispatcher& dispatcher,
                                                                      std::shared_ptr<foundation::AppState> state,
                                                                      recording_control::EventSink emit,
                                                                      recording_control::NamedEventSink emit_named,
                                                                      commands::SourceLister list_sources);

}  // namespace tavik::shell
