#pragma once
// The capture sources of this machine as the PulseAudio server (or
// PipeWire through pipewire-pulse) presents them, and the lookups that turn
// a stored source back into a device.
//
// Every microphone (a server source that is not the monitor of an output)
// is a Mic source whose endpoint id is the source's name; every output (a
// server sink) is a Monitor source whose endpoint id is the sink's name
// and whose key and node name are that name followed by ".monitor"; the
// list ends with the default-output loopback entry. Ids are
// endpoint_id_hash of the endpoint id, so they stay the same while the
// device keeps its name.
//
// Every call opens its own short connection to the server and waits at
// most a few seconds for it; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_source.h"

namespace tavik::audio_engine {

// Which side a lookup searches: microphones (capture) or outputs (render).
enum class EndpointFlow : std::uint8_t { Capture, Render };

// Microphones in server order, then outputs in server order, then the
// default-output loopback entry.
AudioResult<std::vector<CaptureSource>> list_capture_sources();

// The endpoint id (source or sink name) of the device whose id hashes to
// `id`; SourceNotFound "{track} id={id}" when none does.
AudioResult<std::string> find_endpoint_by_source_id(EndpointFlow flow, std::uint32_t id, std::string_view track);

// The endpoint id a source opens; absent for the default-output loopback
// (the current default output is opened instead) and for a device that is
// gone. Never fails.
std::optional<std::string> resolve_source_device(const CaptureSource& source);

// The endpoint id of the output a Monitor source records, from its node
// name alone (no connection); absent for the default-output loopback
// (whatever output is the default when it opens) and for a microphone.
std::optional<std::string> monitored_output_of(const CaptureSource& source);

// The name of the default output (sink).
AudioResult<std::string> default_render_endpoint();

// The name of the default microphone (source); absent when there is none
// or the server cannot be asked. Never fails. A default that is the
// monitor of an output is no microphone and gives absent.
std::optional<std::string> default_capture_endpoint_id();

// The class of the current default output.
AudioResult<OutputClass> probe_endpoint_properties();

// What decides an output's class: the sink's device.bus, device.api and
// device.form_factor properties and the type of its active port (a
// pa_device_port_type_t value; absent when the sink has no port).
struct OutputProperties {
  std::string bus;
  std::string api;
  std::string form_factor;
  std::optional<int> active_port_type;
};

// Bluetooth outputs are Headphone whatever else they claim; then the form
// factor decides, then the active port's type.
OutputClass classify_output(const OutputProperties& properties);

}  // namespace tavik::audio_engine
