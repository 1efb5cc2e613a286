#include "recording_wiring.h"

#include "tavik/recording_control/live_engines.h"

namespace tavik::shell {

void add_live_pipeline(recording_control::RecordingServices& services) {
  if (!services.state) return;
  services.live_pipeline = recording_control::profile_live_pipeline(services.state->profile_dir());
}

}  // namespace tavik::shell
