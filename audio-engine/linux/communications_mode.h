#pragma once
// The operating system's echo canceller on the Linux sound server. It is
// the server's echo-cancel filter (PulseAudio's module-echo-cancel, and
// PipeWire's echo-cancel module, whether loaded natively or through
// pipewire-pulse): a source of its own, set up by the user or the desktop,
// whose audio is the filtered microphone's with the echo of what its sink
// plays taken out. The server cannot put a canceller into one stream of a
// plain microphone, so a microphone asked for voice processing takes the OS
// path only when the chosen source is such a filter and its canceller
// really cancels; any other source declines and is captured raw.
//
// Thread contract: the pure checks from any thread; open_communications_client
// on the thread that drives the connection.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pulse_connection.h"
#include "pulse_introspect.h"
#include "tavik/audio_engine/audio_error.h"

namespace tavik::audio_engine::pulse {

// The decline when the source runs no echo canceller.
inline constexpr std::string_view NO_ACTIVE_AEC = "no active echo-cancellation effect on the communications stream";

// Whether a source is the source end of an echo-cancel filter: its driver
// or the module that owns it is module-echo-cancel (PipeWire's module
// included), or it is in a PipeWire echo-cancel link group. A monitor
// never is.
bool is_echo_cancel_source(const SourceEntry& source, const std::optional<ModuleEntry>& owner);

// Whether the owning module was loaded with the canceller that cancels
// nothing (aec_method=null; PipeWire's aec/libspa-aec-null).
bool runs_null_canceller(const ModuleEntry& owner);

// The filter's own sink, whose audio the canceller of `source` takes as
// its reference: the sink of the same owning module, or of the same
// PipeWire link group; none when the server lists none.
std::optional<SinkEntry> canceller_reference_sink(const SourceEntry& source, const std::vector<SinkEntry>& sinks);

// Whether an output (its endpoint id, a sink name) is what the canceller
// hears as its reference: the filter's sink itself, or the output that
// sink plays on.
bool reference_is(const SinkEntry& canceller_sink, std::string_view endpoint_id);

// Tries the OS path for the microphone source `source_name`: the decline
// reason as an error, or success after `os_aec_active` was set to true and
// the path was logged. The canceller must take its reference from the
// output the system track records (`reference_endpoint_id`, the default
// output when absent): one that hears another output, or whose reference
// the server does not tell, cancels none of the meeting's echo and
// declines, since a running filter cannot be pointed elsewhere. A decline
// leaves `os_aec_active` as it was.
AudioResult<void> open_communications_client(Connection& connection, const std::string& source_name,
                                             const std::optional<std::string>& reference_endpoint_id,
                                             const std::shared_ptr<std::atomic<bool>>& os_aec_active);

}  // namespace tavik::audio_engine::pulse
