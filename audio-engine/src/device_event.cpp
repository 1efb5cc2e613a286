/*
 * Looks up an event's name by its variant index, so the names must stay in the order of the
 * variant's alternatives.
 */
#include "tavik/audio_engine/device_event.h"

#include <array>

namespace tavik::audio_engine {

std::string_view device_event_name(const DeviceEvent& event) {
  // Sized from the variant: surplus names fail to compile, missing ones become empty text.
  static constexpr std::array<std::string_view, std::variant_size_v<DeviceEvent>> NAMES = {
      "DeviceAdded",    "DeviceRemoved", "DefaultInputChanged", "DefaultOutputChanged", "ProfileChanged",
      "VolumeChanged",  "StreamDied",    "SilenceStarted",      "SilenceEnded",         "QuietStarted",
      "QuietEnded",     "DeadAirStarted", "DeadAirEnded",       "SinkInputAdded",       "SystemWoke"};
  return NAMES[event.index()];
}

}  // namespace tavik::audio_engine
