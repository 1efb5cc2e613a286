/*
 * Turns PulseAudio's introspection callbacks into plain values that outlive the request. A list or
 * lookup function puts a ListState on its stack, starts a request whose callback copies entries
 * into it, and passes both to finish_list() or finish_one(), which drive the connection until the
 * reply is in. server_defaults() follows the same pattern with a state of its own. The functions
 * at the end talk to no server: they shape copied entries into capture sources.
 */
#include "pulse_introspect.h"

#include <algorithm>

namespace tavik::audio_engine::pulse {
namespace {

// Null and empty text both give the fallback, so callers need not tell them apart.
std::string text_or(const char* value, const std::string& fallback) {
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// A missing list, a missing key and a value that is not text all come back as an empty string.
std::string prop(const pa_proplist* props, const char* key) {
  const char* value = props != nullptr ? pa_proplist_gets(props, key) : nullptr;
  return value != nullptr ? std::string(value) : std::string();
}

// PA_INVALID_INDEX is the server's mark for "no module"; as an empty optional it can't be mistaken
// for a real index in a later module_by_index() call.
std::optional<std::uint32_t> owner_of(std::uint32_t module) {
  return module == PA_INVALID_INDEX ? std::nullopt : std::optional<std::uint32_t>(module);
}

FilterProperties filter_properties(const pa_proplist* props) {
  FilterProperties filter;
  filter.master_device = prop(props, PA_PROP_DEVICE_MASTER_DEVICE);
  filter.link_group = prop(props, "node.link-group");
  return filter;
}

// Averages the channels, then scales by the 100 % volume. With PA_VOLUME_NORM at 65536, channels
// at 65536 and 32768 average 49152, which gives 0.75; a boosted 98304 would give 1.5 and is cut to
// 1.0. No channels counts as 0, which also avoids averaging nothing.
float slider_position(const pa_cvolume& volume) {
  if (volume.channels == 0) return 0.0F;
  const double position = static_cast<double>(pa_cvolume_avg(&volume)) / static_cast<double>(PA_VOLUME_NORM);
  return static_cast<float>(std::clamp(position, 0.0, 1.0));
}

// Deep-copies one record, since the strings behind info are valid only during the callback.
SourceEntry source_entry(const pa_source_info& info) {
  SourceEntry entry;
  entry.index = info.index;
  entry.name = text_or(info.name, "");
  // Needs entry.name to be set already, as it is the fallback.
  entry.description = text_or(info.description, entry.name);
  // A zero rate or channel count keeps the entry's default of 48000 Hz or 2 channels.
  if (info.sample_spec.rate != 0) entry.sample_rate = info.sample_spec.rate;
  if (info.sample_spec.channels != 0) entry.channels = info.sample_spec.channels;
  entry.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  if (info.active_port != nullptr && info.active_port->name != nullptr) entry.active_port = info.active_port->name;
  entry.volume = slider_position(info.volume);
  entry.muted = info.mute != 0;
  entry.driver = text_or(info.driver, "");
  entry.owner_module = owner_of(info.owner_module);
  entry.filter = filter_properties(info.proplist);
  return entry;
}

SinkEntry sink_entry(const pa_sink_info& info) {
  SinkEntry entry;
  entry.index = info.index;
  entry.name = text_or(info.name, "");
  entry.description = text_or(info.description, entry.name);
  // Without a reported monitor the name is built by convention: a sink "speakers" gets
  // "speakers.monitor".
  entry.monitor_source = text_or(info.monitor_source_name, entry.name + std::string(MONITOR_SUFFIX));
  if (info.sample_spec.rate != 0) entry.sample_rate = info.sample_spec.rate;
  if (info.sample_spec.channels != 0) entry.channels = info.sample_spec.channels;
  entry.properties.bus = prop(info.proplist, PA_PROP_DEVICE_BUS);
  entry.properties.api = prop(info.proplist, PA_PROP_DEVICE_API);
  entry.properties.form_factor = prop(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
  if (info.active_port != nullptr) {
    if (info.active_port->name != nullptr) entry.active_port = info.active_port->name;
    // The port type is kept even when the port has no name; with no active port the properties
    // keep their default type.
    entry.properties.active_port_type = static_cast<int>(info.active_port->type);
  }
  entry.owner_module = owner_of(info.owner_module);
  entry.filter = filter_properties(info.proplist);
  return entry;
}

// Travels through the C callbacks as an untyped pointer, so Entry must be the same type in the
// callback and in the function that starts the request; the cast can't check it. It must also stay
// in place until the operation has completed or been cancelled.
template <class Entry>
struct ListState {
  std::vector<Entry> entries;
  bool done = false;
};

// Called once per source and then once more with eol set: positive at the end of the list,
// negative on an error. Both set done, because either way the server has answered. That last call
// carries no record, so it must be caught before info is dereferenced.
void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* state = static_cast<ListState<SourceEntry>*>(userdata);
  if (eol != 0 || info == nullptr) {
    state->done = true;
    return;
  }
  state->entries.push_back(source_entry(*info));
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* state = static_cast<ListState<SinkEntry>*>(userdata);
  if (eol != 0 || info == nullptr) {
    state->done = true;
    return;
  }
  state->entries.push_back(sink_entry(*info));
}

void on_module(pa_context*, const pa_module_info* info, int eol, void* userdata) {
  auto* state = static_cast<ListState<ModuleEntry>*>(userdata);
  if (eol != 0 || info == nullptr) {
    state->done = true;
    return;
  }
  state->entries.push_back(ModuleEntry{info->index, text_or(info->name, ""), text_or(info->argument, "")});
}

// By the time wait() returns the operation is finished or cancelled, so no callback can still be
// adding entries when they are moved out to the caller.
template <class Entry>
AudioResult<std::vector<Entry>> finish_list(Connection& connection, pa_operation* operation, ListState<Entry>& state,
                                            std::string_view what) {
  if (!connection.wait(operation)) return std::unexpected(server_error(what, connection.last_error()));
  return std::move(state.entries);
}

// A lookup by name or index answers with an error (no such entity) when
// the device does not exist; that is "nothing", not a failure.
template <class Entry>
AudioResult<std::optional<Entry>> finish_one(Connection& connection, pa_operation* operation,
                                             ListState<Entry>& state, std::string_view what) {
  // Checked before wait(), which also returns false for null; otherwise a request that could not
  // be started would be reported as a server that did not answer.
  if (operation == nullptr) return std::unexpected(server_error(what, connection.last_error()));
  const bool ok = connection.wait(operation);
  // The order of these tests separates the outcomes. A broken connection comes first, since it too
  // can leave the list empty; then a time-out, where no final callback arrived. Only after both
  // does an empty list mean that the device does not exist.
  if (!connection.healthy()) return std::unexpected(server_error(what, connection.last_error()));
  if (!ok && !state.done) return std::unexpected(server_error(what, "no answer from the audio server"));
  if (state.entries.empty()) return std::optional<Entry>();
  return std::optional<Entry>(std::move(state.entries.front()));
}

}  // namespace

// The state is declared before the request because the callback writes to it while finish_list()
// pumps the connection; the other queries below depend on the same order.
AudioResult<std::vector<SourceEntry>> list_sources(Connection& connection) {
  ListState<SourceEntry> state;
  return finish_list(connection, pa_context_get_source_info_list(connection.context(), on_source, &state), state,
                     "pa_context_get_source_info_list");
}

AudioResult<std::vector<SinkEntry>> list_sinks(Connection& connection) {
  ListState<SinkEntry> state;
  return finish_list(connection, pa_context_get_sink_info_list(connection.context(), on_sink, &state), state,
                     "pa_context_get_sink_info_list");
}

AudioResult<std::optional<SourceEntry>> source_by_name(Connection& connection, const std::string& name) {
  ListState<SourceEntry> state;
  return finish_one(connection,
                    pa_context_get_source_info_by_name(connection.context(), name.c_str(), on_source, &state), state,
                    "pa_context_get_source_info_by_name");
}

AudioResult<std::optional<SinkEntry>> sink_by_name(Connection& connection, const std::string& name) {
  ListState<SinkEntry> state;
  return finish_one(connection, pa_context_get_sink_info_by_name(connection.context(), name.c_str(), on_sink, &state),
                    state, "pa_context_get_sink_info_by_name");
}

AudioResult<std::optional<SourceEntry>> source_by_index(Connection& connection, std::uint32_t index) {
  ListState<SourceEntry> state;
  return finish_one(connection, pa_context_get_source_info_by_index(connection.context(), index, on_source, &state),
                    state, "pa_context_get_source_info_by_index");
}

AudioResult<std::optional<SinkEntry>> sink_by_index(Connection& connection, std::uint32_t index) {
  ListState<SinkEntry> state;
  return finish_one(connection, pa_context_get_sink_info_by_index(connection.context(), index, on_sink, &state),
                    state, "pa_context_get_sink_info_by_index");
}

AudioResult<ServerDefaults> server_defaults(Connection& connection) {
  struct State {
    ServerDefaults defaults;
  } state;
  // Captures nothing, so it converts to the C function pointer the library expects; the result
  // travels through userdata instead.
  auto on_server = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto* s = static_cast<State*>(userdata);
    // Without a reply record both names stay empty and the call still succeeds, so callers must be
    // ready for empty defaults.
    if (info == nullptr) return;
    s->defaults.default_sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
    s->defaults.default_source = info->default_source_name != nullptr ? info->default_source_name : "";
  };
  if (!connection.wait(pa_context_get_server_info(connection.context(), on_server, &state))) {
    return std::unexpected(server_error("pa_context_get_server_info", connection.last_error()));
  }
  return state.defaults;
}

AudioResult<std::optional<ModuleEntry>> module_by_index(Connection& connection, std::uint32_t index) {
  ListState<ModuleEntry> state;
  return finish_one(connection, pa_context_get_module_info(connection.context(), index, on_module, &state), state,
                    "pa_context_get_module_info");
}

// Makes two requests in turn: the default sink's name, then that sink's record. The device can
// disappear between them, so a lookup that finds nothing is reported as an error here, unlike in
// sink_by_name().
AudioResult<OutputClass> probe_output_class(Connection& connection) {
  auto defaults = server_defaults(connection);
  if (!defaults) return std::unexpected(std::move(defaults).error());
  if (defaults->default_sink.empty()) return std::unexpected(server_error("default output", "none"));
  auto sink = sink_by_name(connection, defaults->default_sink);
  if (!sink) return std::unexpected(std::move(sink).error());
  if (!*sink) return std::unexpected(server_error("default output", "gone"));
  return classify_output((*sink)->properties);
}

CaptureSource mic_source_from(const SourceEntry& source) {
  CaptureSource s;
  s.key = DeviceKey{source.name};
  s.node_name = source.name;
  s.description = source.description;
  s.id = endpoint_id_hash(source.name);
  s.sample_rate = source.sample_rate;
  s.channels = source.channels;
  s.kind = SourceKind::Mic;
  return s;
}

// The key and node name carry the monitor suffix, but the id is hashed from the bare sink name.
// For a sink "speakers" the key is "speakers.monitor" and the id is the hash of "speakers", so
// code matching by id must hash the output's name.
CaptureSource monitor_source_from(const SinkEntry& sink) {
  CaptureSource s;
  s.node_name = sink.name + std::string(MONITOR_SUFFIX);
  s.key = DeviceKey{s.node_name};
  s.description = "Monitor of " + sink.description;
  s.id = endpoint_id_hash(sink.name);
  s.sample_rate = sink.sample_rate;
  s.channels = sink.channels;
  s.kind = SourceKind::Monitor;
  return s;
}

// Monitors are built from the sinks, so monitor entries among the sources are skipped to avoid
// listing an output twice. Two microphones, one monitor source and one sink give 2 + 1 + 1 = 4
// records. Entries without a name are dropped, as key and id derive from it.
std::vector<CaptureSource> capture_sources_from(const std::vector<SourceEntry>& sources,
                                                const std::vector<SinkEntry>& sinks) {
  std::vector<CaptureSource> list;
  for (const SourceEntry& source : sources) {
    if (!source.is_monitor && !source.name.empty()) list.push_back(mic_source_from(source));
  }
  for (const SinkEntry& sink : sinks) {
    if (!sink.name.empty()) list.push_back(monitor_source_from(sink));
  }
  // Added last and unconditionally, so the result has one record even when both lists are empty.
  list.push_back(default_loopback_source());
  return list;
}

}  // namespace tavik::audio_engine::pulse
