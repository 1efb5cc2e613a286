// The topology watcher's rule for a known output whose record changed: a
// new active port reports the output gone and back, and for the default
// output its class, read from the new port.

#include "output_change.h"

#include <gtest/gtest.h>
#include <pulse/def.h>

namespace tavik::audio_engine {
namespace {

namespace ev = device_events;

OutputProperties on_port(int port_type) {
  OutputProperties properties;
  properties.active_port_type = port_type;
  return properties;
}

TEST(OutputChange, ThePortOfTheDefaultOutputChangingReportsItsNewClass) {
  const auto events = output_change_events("alsa_output.pci", std::string("analog-output-speaker"),
                                           std::string("analog-output-headphones"),
                                           on_port(PA_DEVICE_PORT_TYPE_HEADPHONES), "alsa_output.pci");
  const std::vector<DeviceEvent> expected = {
      ev::DeviceRemoved{DeviceKey{"alsa_output.pci.monitor"}},
      ev::DeviceRemoved{DeviceKey{"alsa_output.pci"}},
      ev::DeviceAdded{DeviceKey{"alsa_output.pci.monitor"}, SourceKind::Monitor},
      ev::DefaultOutputChanged{DeviceKey{"alsa_output.pci.monitor"}, OutputClass::Headphone},
  };
  EXPECT_EQ(events, expected);
  // Back to the speakers.
  EXPECT_EQ(std::get<ev::DefaultOutputChanged>(output_change_events("alsa_output.pci", std::string("headphones"),
                                                                    std::string("speaker"),
                                                                    on_port(PA_DEVICE_PORT_TYPE_SPEAKER),
                                                                    "alsa_output.pci")
                                                   .back())
                .output_class,
            OutputClass::Speaker);
}

TEST(OutputChange, AnotherOutputsPortOnlyRebuildsItsMonitorAndTheSamePortIsNoChange) {
  const auto other = output_change_events("hdmi", std::string("hdmi-output-0"), std::string("hdmi-output-1"),
                                          on_port(PA_DEVICE_PORT_TYPE_HDMI), "alsa_output.pci");
  ASSERT_EQ(other.size(), 3u);
  EXPECT_FALSE(std::holds_alternative<ev::DefaultOutputChanged>(other.back()));
  EXPECT_TRUE(output_change_events("alsa_output.pci", std::string("speaker"), std::string("speaker"),
                                   on_port(PA_DEVICE_PORT_TYPE_SPEAKER), "alsa_output.pci")
                  .empty());
  // A port that appears where there was none is a change too.
  EXPECT_EQ(output_change_events("usb", std::nullopt, std::string("analog-output"), {}, "usb").size(), 4u);
}

}  // namespace
}  // namespace tavik::audio_engine
