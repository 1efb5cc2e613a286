#include "communications_mode.h"

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/log.h"

namespace tavik::audio_engine::pulse {
namespace {

constexpr std::string_view ECHO_CANCEL_MODULES[] = {"module-echo-cancel", "libpipewire-module-echo-cancel"};
// PulseAudio names the driver after the module's source file.
constexpr std::string_view ECHO_CANCEL_DRIVER = "module-echo-cancel.c";
// PipeWire's echo-cancel module ties its source and sink into a link
// group of this prefix, whatever the nodes are called.
constexpr std::string_view ECHO_CANCEL_LINK_GROUP = "echo-cancel-";

bool is_echo_cancel_module(std::string_view name) {
  for (const std::string_view module : ECHO_CANCEL_MODULES) {
    if (name == module) return true;
  }
  return false;
}

// The value of `key=` in a module argument text ("a=1 aec_method=null"),
// quotes removed; empty when the key is not there.
std::string_view argument_value(std::string_view argument, std::string_view key) {
  for (std::size_t at = argument.find(key); at != std::string_view::npos; at = argument.find(key, at + 1)) {
    const bool starts_word = at == 0 || argument[at - 1] == ' ' || argument[at - 1] == '\t';
    const std::size_t value_at = at + key.size();
    if (!starts_word || value_at >= argument.size() || argument[value_at] != '=') continue;
    std::string_view value = argument.substr(value_at + 1);
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      const char quote = value.front();
      value.remove_prefix(1);
      return value.substr(0, value.find(quote));
    }
    return value.substr(0, value.find_first_of(" \t"));
  }
  return {};
}

AudioError declined(std::string_view reason) { return AudioError::pipewire(std::string(reason)); }

// The output the microphone's echo is heard from: the one the system
// track records, which is the default output when none is named.
AudioResult<std::string> recorded_output(Connection& connection, const std::optional<std::string>& reference) {
  if (reference) return *reference;
  auto defaults = server_defaults(connection);
  if (!defaults) return std::unexpected(std::move(defaults).error());
  if (defaults->default_sink.empty()) return std::unexpected(declined("the sound server names no default output"));
  return defaults->default_sink;
}

// A running filter cannot be pointed at another output, so a canceller
// whose reference is not the recorded output cancels none of the meeting's
// echo: it declines, and the software canceller stays in charge. So does
// one whose reference cannot be told.
AudioResult<void> check_reference(Connection& connection, const SourceEntry& source,
                                  const std::optional<std::string>& reference) {
  auto output = recorded_output(connection, reference);
  if (!output) {
    return std::unexpected(declined(fmt::format("the output the system track records is unknown: {}",
                                                output.error().to_string())));
  }
  auto sinks = list_sinks(connection);
  if (!sinks) {
    return std::unexpected(declined(fmt::format("the echo canceller's reference is unknown: {}",
                                                sinks.error().to_string())));
  }
  const auto canceller_sink = canceller_reference_sink(source, *sinks);
  if (!canceller_sink) {
    return std::unexpected(
        declined(fmt::format("the sound server lists no reference output for the echo canceller {}", source.name)));
  }
  if (reference_is(*canceller_sink, *output)) return {};
  const std::string plays_on =
      canceller_sink->filter.master_device.empty() ? std::string() : " on " + canceller_sink->filter.master_device;
  return std::unexpected(declined(fmt::format(
      "the echo canceller {} takes its reference from {}{}, not from {}, the output the system track records",
      source.name, canceller_sink->name, plays_on, *output)));
}

}  // namespace

bool is_echo_cancel_source(const SourceEntry& source, const std::optional<ModuleEntry>& owner) {
  if (source.is_monitor) return false;
  if (std::string_view(source.driver).ends_with(ECHO_CANCEL_DRIVER)) return true;
  if (owner && is_echo_cancel_module(owner->name)) return true;
  return source.filter.link_group.starts_with(ECHO_CANCEL_LINK_GROUP);
}

bool runs_null_canceller(const ModuleEntry& owner) {
  if (argument_value(owner.argument, "aec_method") == "null") return true;
  return owner.argument.find("libspa-aec-null") != std::string::npos;
}

std::optional<SinkEntry> canceller_reference_sink(const SourceEntry& source, const std::vector<SinkEntry>& sinks) {
  for (const SinkEntry& sink : sinks) {
    if (source.owner_module && sink.owner_module == source.owner_module) return sink;
  }
  if (source.filter.link_group.empty()) return std::nullopt;
  for (const SinkEntry& sink : sinks) {
    if (sink.filter.link_group == source.filter.link_group) return sink;
  }
  return std::nullopt;
}

bool reference_is(const SinkEntry& canceller_sink, std::string_view endpoint_id) {
  return endpoint_id == canceller_sink.name ||
         (!canceller_sink.filter.master_device.empty() && endpoint_id == canceller_sink.filter.master_device);
}

AudioResult<void> open_communications_client(Connection& connection, const std::string& source_name,
                                             const std::optional<std::string>& reference_endpoint_id,
                                             const std::shared_ptr<std::atomic<bool>>& os_aec_active) {
  auto source = source_by_name(connection, source_name);
  if (!source) return std::unexpected(std::move(source).error());
  if (!*source) return std::unexpected(server_error("pa_context_get_source_info_by_name", "no such source"));
  std::optional<ModuleEntry> owner;
  if ((*source)->owner_module) {
    auto module = module_by_index(connection, *(*source)->owner_module);
    if (!module) return std::unexpected(std::move(module).error());
    owner = std::move(*module);
  }
  if (!is_echo_cancel_source(**source, owner)) return std::unexpected(declined(NO_ACTIVE_AEC));
  // A canceller that is listed but does nothing is no canceller.
  if (owner && runs_null_canceller(*owner)) return std::unexpected(declined(NO_ACTIVE_AEC));
  if (auto heard = check_reference(connection, **source, reference_endpoint_id); !heard) {
    return std::unexpected(std::move(heard).error());
  }
  if (os_aec_active) os_aec_active->store(true);
  TAVIK_LOG_INFO(log_target::PULSE,
                 "PulseAudio mic capture path: echo-cancelled by the sound server (module-echo-cancel)");
  return {};
}

}  // namespace tavik::audio_engine::pulse
