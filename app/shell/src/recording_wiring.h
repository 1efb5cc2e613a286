#pragma once
// The parts of a recording that the application adds to recording control
// at assembly: the live pipeline of each recording and the reaction to
// system sleep.

#include <memory>

#include "tavik/recording_control/recording_control.h"
#include "tavik/shell/recording_handlers.h"
#include "tavik/shell/setup_hook.h"

namespace tavik::shell {

// Each recording runs its live pipeline with the engines of its live
// engine choice, in this profile; a microphone switch uses the new
// device's stored speech levels, and the tick's Bluetooth codec pins go to
// this machine's headset preferences.
void add_live_pipeline(recording_control::RecordingServices& services);

// The set-up step that starts the recording's reaction to system sleep.
std::function<void()> sleep_reaction_step(std::shared_ptr<RecordingCommandHost> host);

}  // namespace tavik::shell
