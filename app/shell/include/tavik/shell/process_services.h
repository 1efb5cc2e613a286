#pragma once
// The process's own diagnostics that start-up begins before the windows:
// the compositor line on standard error, the host identity written into
// heartbeats, the perf sampler and the telemetry log.
//
// Thread contract: call on the main thread during start-up; the samplers
// run on threads of their own and stop when their handles are dropped.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavik/foundation/perf_sampler.h"

namespace tavik::shell {

struct SetupHooks;

// Whether one of WebKit's switches is on: exactly "1", or "true" in any
// case. Absent (null) or anything else is off.
bool webkit_switch_on(const char* value);

// "[startup] webkit compositor: ..." for the two switches
// WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE.
std::string compositor_line(const char* disable_dmabuf, const char* disable_compositing);

// Writes the compositor line to standard error and fixes the host identity
// that heartbeats carry, before anything else of start-up runs.
void announce_process_identity();

// With the verbose log, starts the perf sampler (every 10 s while
// `recording_active` says a recording runs) and logs that it did; without
// it, nothing. The handle stops the sampler when dropped.
std::optional<foundation::PerfSampler> start_perf_log(bool verbose, std::function<bool()> recording_active);

// Fills the set-up step that starts the telemetry log; the log runs while
// the hooks live.
void add_telemetry_log(SetupHooks& hooks);

}  // namespace tavik::shell
