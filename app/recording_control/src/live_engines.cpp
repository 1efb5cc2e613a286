// The speech engines of a live engine choice, and the live pipeline hook of
// a profile's recordings.

#include "tavik/recording_control/live_engines.h"

#include "tavik/foundation/profile.h"
#include "tavik/live_pipeline/live_pipeline.h"
#include "tavik/live_pipeline/mic_stage.h"
#include "tavik/providers_local/live_whisper_engine.h"
#include "tavik/providers_local/nemotron_live_engine.h"

namespace tavik::recording_control {

namespace {

// Turns one settings alternative into a ready engine object. The result is shared and const, so
// anything that changes the engine, such as the hop ladder, has to be set here before it is
// returned.
std::shared_ptr<const providers_local::LiveAsrEngine> build_engine(const LiveEngineFactory& factory) {
  if (const auto* whisper = std::get_if<WhisperLiveSettings>(&factory)) {
    providers_local::LiveWhisperModelSettings model{whisper->model_path, static_cast<int>(whisper->threads),
                                                    whisper->initial_prompt, whisper->language};
    auto engine = std::make_shared<providers_local::LiveWhisperEngine>(
        whisper->model_label, whisper->window_cap_ms, providers_local::live_whisper_model_loader(std::move(model)));
    engine->with_hop_ladder(whisper->hop_ladder_ms);
    return engine;
  }
  // std::get throws if the variant holds something else, so a further engine kind needs its own
  // branch above this line.
  const auto& nemotron = std::get<NemotronLiveSettings>(factory);
  return std::make_shared<providers_local::NemotronLiveEngine>(nemotron.model_dir, nemotron.model_label);
}

}  // namespace

live_pipeline::LiveEngines live_engines_for(const LiveEngineChoice& choice) {
  live_pipeline::LiveEngines engines;
  engines.primary = build_engine(choice.primary);
  // The fallbacks keep the order of the choice.
  for (const auto& fallback : choice.fallbacks) engines.fallbacks.push_back(build_engine(fallback));
  return engines;
}

// The returned maker carries its own copy of the mic levels path, so it can be called after
// profile_dir is gone. Each call builds fresh options and fresh engines for one recording.
LivePipelineMaker profile_live_pipeline(const std::filesystem::path& profile_dir) {
  return [levels = foundation::mic_levels_path(profile_dir)](const std::optional<LiveEngineChoice>& choice,
                                                             live_pipeline::LiveUiSender ui) {
    live_pipeline::LivePipelineOptions options;
    // Without a choice the engines stay at their default, yet the pipeline still gets its event
    // sender and the volume control.
    if (choice) options.engines = live_engines_for(*choice);
    options.ui = std::move(ui);
    options.volume = live_pipeline::pulse_mic_volume_control(levels);
    return live_pipeline::live_pipeline_hook(std::move(options));
  };
}

}  // namespace tavik::recording_control
