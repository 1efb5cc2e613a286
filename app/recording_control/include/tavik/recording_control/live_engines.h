#pragma once
// The live pipeline of a recording: the speech engines of its live engine
// choice, built for the live pipeline, and the recorder's hook that starts
// the pipeline with them, the recording's UI channel and the profile's
// microphone volume control.
//
// Thread contract: any thread; building an engine loads no model (the
// first session that needs it does).

#include <filesystem>
#include <optional>

#include "tavik/live_pipeline/live_track_shared.h"
#include "tavik/recording_control/live_engine_choice.h"
#include "tavik/recording_control/recording_control.h"

namespace tavik::recording_control {

// The primary engine and its fallbacks, in the choice's order.
live_pipeline::LiveEngines live_engines_for(const LiveEngineChoice& choice);

// The live pipeline of recordings in this profile: with a choice it
// transcribes live, without one only the microphone's level, auto-gain and
// capture health run. A microphone level the pipeline changes is recorded
// in the profile first, so a crash cannot leave it changed.
LivePipelineMaker profile_live_pipeline(const std::filesystem::path& profile_dir);

}  // namespace tavik::recording_control
