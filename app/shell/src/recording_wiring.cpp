#include "recording_wiring.h"

#include "tavik/commands/asr_models.h"
#include "tavik/recording_control/bt_headset_prefs.h"
#include "tavik/recording_control/live_engines.h"
#include "tavik/recording_control/speech_level_commands.h"

namespace tavik::shell {

void add_live_pipeline(recording_control::RecordingServices& services) {
  if (!services.state) return;
  const std::filesystem::path profile = services.state->profile_dir();
  services.live_pipeline = recording_control::profile_live_pipeline(profile);
  // The live engines come from the installed speech models, in the order
  // the page shows them.
  services.model_candidates = [state = services.state](const foundation::MachineSettings&,
                                                       const std::filesystem::path&) {
    std::vector<recording_control::ModelCandidate> candidates;
    for (const auto& [row, path] : commands::installed_asr_models(*state)) {
      const auto kind = row.engine == providers_http::ModelEngine::Nemotron ? recording_control::SpeechEngineKind::Nemotron
                                                                           : recording_control::SpeechEngineKind::Whisper;
      candidates.push_back({row.id, row.display, kind, path});
    }
    return candidates;
  };
  // A microphone switched to during a recording gets its own speech gates,
  // and a headset whose codec was downshifted is pinned on this machine.
  services.level_hints = recording_control::mic_gates_reader(profile);
  services.pin_bt_codec = [profile](std::string_view stem) { recording_control::pin_cvsd(profile, stem); };
}

std::function<void()> sleep_reaction_step(std::shared_ptr<RecordingCommandHost> host) {
  return [host = std::weak_ptr(host)] {
    auto held = host.lock();
    if (held && held->control) held->control->start_sleep_reaction();
  };
}

}  // namespace tavik::shell
