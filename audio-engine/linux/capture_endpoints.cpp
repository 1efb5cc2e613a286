#include "tavik/audio_engine/capture_endpoints.h"

#include <fmt/format.h>

#include "pulse_introspect.h"
#include "tavik/base/ascii_case.h"

namespace tavik::audio_engine {

using pulse::Connection;

OutputClass classify_output(const OutputProperties& properties) {
  const std::string bus = base::ascii_uppered(properties.bus);
  const std::string api = base::ascii_uppered(properties.api);
  if (bus.find("BLUETOOTH") != std::string::npos || bus.find("BTHENUM") != std::string::npos ||
      api.find("BLUEZ") != std::string::npos) {
    return OutputClass::Headphone;
  }
  const std::string& form = properties.form_factor;
  if (form == "speaker" || form == "tv") return OutputClass::Speaker;
  if (form == "headphone" || form == "headset" || form == "hands-free") return OutputClass::Headphone;
  if (!form.empty()) return OutputClass::Unknown;
  if (!properties.active_port_type) return OutputClass::Unknown;
  switch (*properties.active_port_type) {
    case PA_DEVICE_PORT_TYPE_SPEAKER:
    case PA_DEVICE_PORT_TYPE_HDMI:
    case PA_DEVICE_PORT_TYPE_TV:
      return OutputClass::Speaker;
    case PA_DEVICE_PORT_TYPE_HEADPHONES:
    case PA_DEVICE_PORT_TYPE_HEADSET:
    case PA_DEVICE_PORT_TYPE_HANDSFREE:
    case PA_DEVICE_PORT_TYPE_EARPIECE:
      return OutputClass::Headphone;
    default:
      return OutputClass::Unknown;
  }
}

AudioResult<std::vector<CaptureSource>> list_capture_sources() {
  auto connection = Connection::open("tavik source list");
  if (!connection) return std::unexpected(std::move(connection).error());
  auto sources = pulse::list_sources(**connection);
  if (!sources) return std::unexpected(std::move(sources).error());
  auto sinks = pulse::list_sinks(**connection);
  if (!sinks) return std::unexpected(std::move(sinks).error());
  return pulse::capture_sources_from(*sources, *sinks);
}

AudioResult<std::string> find_endpoint_by_source_id(EndpointFlow flow, std::uint32_t id, std::string_view track) {
  auto connection = Connection::open("tavik source lookup");
  if (!connection) return std::unexpected(std::move(connection).error());
  if (flow == EndpointFlow::Capture) {
    auto sources = pulse::list_sources(**connection);
    if (!sources) return std::unexpected(std::move(sources).error());
    for (const auto& source : *sources) {
      if (!source.is_monitor && !source.name.empty() && endpoint_id_hash(source.name) == id) return source.name;
    }
  } else {
    auto sinks = pulse::list_sinks(**connection);
    if (!sinks) return std::unexpected(std::move(sinks).error());
    for (const auto& sink : *sinks) {
      if (!sink.name.empty() && endpoint_id_hash(sink.name) == id) return sink.name;
    }
  }
  return std::unexpected(AudioError::source_not_found(fmt::format("{} id={}", track, id)));
}

std::optional<std::string> resolve_source_device(const CaptureSource& source) {
  if (source.node_name == DEFAULT_LOOPBACK_NODE) return std::nullopt;
  const bool monitor = source.kind == SourceKind::Monitor;
  auto found = find_endpoint_by_source_id(monitor ? EndpointFlow::Render : EndpointFlow::Capture, source.id,
                                          monitor ? "system" : "mic");
  if (!found) return std::nullopt;
  return *found;
}

std::optional<std::string> monitored_output_of(const CaptureSource& source) {
  const std::string_view node = source.node_name;
  if (source.kind != SourceKind::Monitor || node == DEFAULT_LOOPBACK_NODE) return std::nullopt;
  if (!node.ends_with(pulse::MONITOR_SUFFIX) || node.size() == pulse::MONITOR_SUFFIX.size()) return std::nullopt;
  return std::string(node.substr(0, node.size() - pulse::MONITOR_SUFFIX.size()));
}

AudioResult<std::string> default_render_endpoint() {
  auto connection = Connection::open("tavik default output");
  if (!connection) return std::unexpected(std::move(connection).error());
  auto defaults = pulse::server_defaults(**connection);
  if (!defaults) return std::unexpected(std::move(defaults).error());
  if (defaults->default_sink.empty()) {
    return std::unexpected(pulse::server_error("GetDefaultAudioEndpoint", "no default output"));
  }
  return defaults->default_sink;
}

std::optional<std::string> default_capture_endpoint_id() {
  auto connection = Connection::open("tavik default microphone");
  if (!connection) return std::nullopt;
  auto defaults = pulse::server_defaults(**connection);
  if (!defaults || defaults->default_source.empty()) return std::nullopt;
  auto source = pulse::source_by_name(**connection, defaults->default_source);
  if (!source || !*source || (*source)->is_monitor) return std::nullopt;
  return (*source)->name;
}

AudioResult<OutputClass> probe_endpoint_properties() {
  auto connection = Connection::open("tavik output class");
  if (!connection) return std::unexpected(std::move(connection).error());
  return pulse::probe_output_class(**connection);
}

}  // namespace tavik::audio_engine
