#pragma once
// The topology watcher on the PulseAudio server: it subscribes to the
// server's device notifications and reports them as DeviceEvents.
//
// - A microphone or output that appears: DeviceAdded with its key (the
//   source's name, kind Mic; the output's name + ".monitor", kind Monitor).
// - One that goes away: DeviceRemoved with name + ".monitor", then with the
//   plain name.
// - A device whose active port changes (headphones plugged into a jack)
//   counts as a new device: both removals, then DeviceAdded.
// - The server's default microphone changes: DefaultInputChanged (absent
//   key when there is none); the default output changes, or the default
//   output's port changes: DefaultOutputChanged with its monitor key and
//   its class.
// - A microphone's volume or mute flag changes: VolumeChanged with its key,
//   the volume as a slider position (0.0 … 1.0) and the flag.
//
// Log target audio_engine::wasapi::topology.

#include <memory>
#include <stop_token>

#include "tavik/audio_engine/topology_hub.h"

namespace tavik::audio_engine {

// The watcher body: connects, subscribes, reports until the stop token
// fires. When the server cannot be reached or refuses the subscription it
// logs a warning and returns, and no events flow.
void run_topology_watcher(DeviceEventSender events, std::stop_token stop);

// The process's hub on this platform's watcher; called once at start-up.
std::unique_ptr<TopologyHub> start_topology_hub();

}  // namespace tavik::audio_engine
