#pragma once
// What the topology watcher reports when the server says a known output
// (sink) changed: only a change of its active port counts (headphones
// plugged into the same card, a dock's speakers chosen). The output is
// then reported gone and back under its monitor's key and its own name, so
// that a capture of its monitor is rebuilt, and, when it is the default
// output, the default output's class may have changed with the port.
//
// Thread contract: pure.

#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/device_event.h"

namespace tavik::audio_engine {

// The events of a change of the output `name` from `port_before` to
// `port_now`, with its properties now; none when the port is the same.
std::vector<DeviceEvent> output_change_events(const std::string& name, const std::optional<std::string>& port_before,
                                              const std::optional<std::string>& port_now,
                                              const OutputProperties& properties, const std::string& default_sink);

}  // namespace tavik::audio_engine
