#include "output_change.h"

#include "pulse_introspect.h"

namespace tavik::audio_engine {

std::vector<DeviceEvent> output_change_events(const std::string& name, const std::optional<std::string>& port_before,
                                              const std::optional<std::string>& port_now,
                                              const OutputProperties& properties, const std::string& default_sink) {
  if (port_before == port_now) return {};
  const DeviceKey monitor{name + std::string(pulse::MONITOR_SUFFIX)};
  std::vector<DeviceEvent> events{device_events::DeviceRemoved{monitor}, device_events::DeviceRemoved{DeviceKey{name}},
                                  device_events::DeviceAdded{monitor, SourceKind::Monitor}};
  if (name == default_sink) events.push_back(device_events::DefaultOutputChanged{monitor, classify_output(properties)});
  return events;
}

}  // namespace tavik::audio_engine
