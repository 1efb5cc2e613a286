#pragma once
// The process's own diagnostics that start-up begins before the windows:
// the compositor line on standard error, the host identity written into
// heartbeats, the perf sampler and the telemetry log.
//
// Thread contract: call on the main thread during start-up; the samplers
// run on threads of their own and stop when their handles are dropped.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/perf_sampler.h"

namespace tavik::shell {

struct SetupHooks;

// Whether one of WebKit's switches is on: exactly "1", or "true" in any
// case. Absent (null) or anything else is off.
bool webkit_switch_on(const char* value);

// Whether the web view draws its pages without compositing, with
// WEBKIT_DISABLE_COMPOSITING_MODE's value: then it draws no backdrop
// filter, and the page's translucent chrome would let the text under it
// show through. Tavik never turns compositing off itself.
bool web_view_draws_without_compositing(const char* disable_compositing);

// The script the page gets at document start when the web view draws
// without compositing: it marks the document (data-compositing="off"), and
// the style sheet then draws the glass chrome opaque.
inline constexpr const char* NO_COMPOSITING_SCRIPT =
    "document.documentElement.setAttribute('data-compositing','off');";

// "[startup] webkit compositor: ..." for the two switches
// WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE.
std::string compositor_line(const char* disable_dmabuf, const char* disable_compositing);

// Writes the compositor line to standard error when that is not a terminal
// (redirected to a file or a pipe), and fixes the host identity that
// heartbeats carry, before anything else of start-up runs.
void announce_process_identity();

// The process-wide flag the perf sampler reads: whether a recording runs.
// Start-up starts the sampler before the application exists; the
// application binds its own answer once it does, and unbinds it before it
// goes. Unbound, no recording runs. Any thread.
class RecordingActivity {
 public:
  bool active() const;
  void bind(std::function<bool()> source);
  void unbind() { bind({}); }

 private:
  mutable std::mutex m_mutex;
  std::function<bool()> m_source;
};

// The live recognition's figures as the perf line prints them; none before
// this recording's first decode.
std::optional<foundation::LiveAsrFigures> live_asr_figures();

// With the verbose log, starts the perf sampler (every 10 s while
// `recording_active` says a recording runs, with the live recognition's
// figures) and logs that it did; without it, nothing. The handle stops the
// sampler when dropped.
std::optional<foundation::PerfSampler> start_perf_log(bool verbose, std::function<bool()> recording_active);

// The start-up banner, four lines: "=== tavik telemetry ===", the
// platform (with the processor count available to the process, the form
// factor and the back end live Whisper runs on), the version, and the
// speech-recognition thread caps.
std::vector<std::string> startup_banner(unsigned cores, std::string_view arch, bool laptop,
                                        std::string_view whisper_backend);

// Fills the set-up step that starts the telemetry log; the log runs while
// the hooks live.
void add_telemetry_log(SetupHooks& hooks);

}  // namespace tavik::shell
