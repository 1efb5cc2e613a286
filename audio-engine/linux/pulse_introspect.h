#pragma once
// Reading the server's device lists over one Connection. Thread contract:
// the connection's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pulse_connection.h"
#include "tavik/audio_engine/capture_endpoints.h"

namespace tavik::audio_engine::pulse {

// What a filter device (a source or sink made from another device) says
// of itself; empty for a device of its own.
struct FilterProperties {
  std::string master_device;  // the device it filters
  std::string link_group;     // PipeWire: shared by the filter's two ends
};

struct SourceEntry {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  // The monitor of an output rather than a microphone.
  bool is_monitor = false;
  std::optional<std::string> active_port;
  // Average volume as a slider position (1.0 = the server's 100 %), capped
  // at 1.0, and the mute flag.
  float volume = 0.0F;
  bool muted = false;
  // Who made the source: the server's driver text ("module-echo-cancel.c"),
  // the module that owns it (none for a device of its own), and what a
  // filter source says of itself (device.master_device; PipeWire's
  // node.link-group, which ties a filter's source and sink together).
  std::string driver;
  std::optional<std::uint32_t> owner_module;
  FilterProperties filter;
};

struct SinkEntry {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::string monitor_source;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  std::optional<std::string> active_port;
  OutputProperties properties;
  std::optional<std::uint32_t> owner_module;
  FilterProperties filter;
};

// A module loaded in the server: its name ("module-echo-cancel") and the
// argument text it was loaded with.
struct ModuleEntry {
  std::uint32_t index = 0;
  std::string name;
  std::string argument;
};

struct ServerDefaults {
  std::string default_sink;
  std::string default_source;
};

AudioResult<std::vector<SourceEntry>> list_sources(Connection& connection);
AudioResult<std::vector<SinkEntry>> list_sinks(Connection& connection);
// One device by name (nothing when it does not exist).
AudioResult<std::optional<SourceEntry>> source_by_name(Connection& connection, const std::string& name);
AudioResult<std::optional<SinkEntry>> sink_by_name(Connection& connection, const std::string& name);
AudioResult<std::optional<SourceEntry>> source_by_index(Connection& connection, std::uint32_t index);
AudioResult<std::optional<SinkEntry>> sink_by_index(Connection& connection, std::uint32_t index);
AudioResult<ServerDefaults> server_defaults(Connection& connection);
// A loaded module by index (nothing when it is not loaded).
AudioResult<std::optional<ModuleEntry>> module_by_index(Connection& connection, std::uint32_t index);

// The class of the default output on this connection.
AudioResult<OutputClass> probe_output_class(Connection& connection);

// Source records of the lists, as list_capture_sources returns them.
std::vector<CaptureSource> capture_sources_from(const std::vector<SourceEntry>& sources,
                                                const std::vector<SinkEntry>& sinks);
CaptureSource mic_source_from(const SourceEntry& source);
CaptureSource monitor_source_from(const SinkEntry& sink);

// The suffix that turns an output's name into its monitor's key.
inline constexpr std::string_view MONITOR_SUFFIX = ".monitor";

}  // namespace tavik::audio_engine::pulse
