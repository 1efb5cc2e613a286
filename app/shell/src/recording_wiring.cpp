#include "recording_wiring.h"

#include "tavik/recording_control/live_engines.h"

namespace tavik::shell {

void add_live_pipeline(recording_control::RecordingServices& services) {
  if (!services.state) return;
  services.live_pipeline = recording_control::profile_live_pipeline(services.state->profile_dir());
}

std::function<void()> sleep_reaction_step(std::shared_ptr<RecordingCommandHost> host) {
  return [host = std::weak_ptr(host)] {
    auto held = host.lock();
    if (held && held->control) held->control->start_sleep_reaction();
  };
}

}  // namespace tavik::shell
