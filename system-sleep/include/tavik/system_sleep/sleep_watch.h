#pragma once
// The sleep watch: when the computer goes to sleep in the middle of a
// recording, the recording is paused before the machine suspends; when the
// machine wakes, the same recording is resumed, the recording segment that
// opens after the wake is marked as following a system sleep, and the page
// learns how long the machine slept. A recording that is not running (none,
// or one the user paused) is left alone, and one that was stopped, resumed
// or replaced while the machine slept is not touched at the wake.
//
// logind's PrepareForSleep reaches on_power_event on the power monitor's
// thread while the monitor's delay inhibitor holds the suspend back; it
// hands the event to the reaction thread "tavik-sleep-reaction" and waits
// at most 4 s for it to be handled. The reaction thread runs
// mark_sleep_segment and reports its outcome to the application, which
// emits the page's events.
//
// Log lines use the target "sleep_watch".
//
// Thread contract: mark_sleep_segment runs on the reaction thread only (it
// owns the slot); the control's operations are called there.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavik::system_sleep {

enum class PowerEvent : std::uint8_t { Suspend, Resume };

// The recording the watch paused for a suspend.
struct PausedBySleep {
  std::string session_id;
  std::uint64_t paused_at_unix_seconds = 0;
};

// A wake of a recording the watch had paused; the payload of the page's
// "recording:slept" event.
struct SleptSpan {
  std::string session_id;
  std::uint64_t paused_at_unix_seconds = 0;
  std::uint64_t resumed_at_unix_seconds = 0;
  bool resumed = false;
  bool operator==(const SleptSpan&) const = default;
};

struct SleepStepOutcome {
  enum class Kind : std::uint8_t { Nothing, Paused, Slept };
  Kind kind = Kind::Nothing;
  std::optional<SleptSpan> slept;  // Slept only
  bool operator==(const SleepStepOutcome&) const = default;
};

struct ActiveSession {
  std::string session_id;
  bool paused = false;
};

// How the watch acts on the recording. Errors are the display texts of
// the application's errors.
struct SleepRecordingControl {
  std::function<std::optional<ActiveSession>()> active_session;
  std::function<std::expected<void, std::string>()> pause;
  std::function<std::expected<void, std::string>()> resume;
  std::function<std::expected<void, std::string>(const std::string& session_id)> mark_post_sleep_segment;
};

// One power event: pauses a running recording for a suspend and remembers
// it in `slot`; at the resume, resumes and marks it when it is still the
// one paused for sleep. `at_unix_seconds` is when the event arrived.
SleepStepOutcome mark_sleep_segment(std::optional<PausedBySleep>& slot, PowerEvent event,
                                    const SleepRecordingControl& control, std::uint64_t at_unix_seconds);

// {"session_id":…,"paused_at_unix_seconds":…,"resumed_at_unix_seconds":…,"resumed":…}
std::string slept_payload(const SleptSpan& span);

// What the application does with each outcome (emits "recording:snapshot"
// and "recording:slept"); called on the reaction thread.
using SleepOutcomeReport = std::function<void(const SleepStepOutcome&)>;

class SleepWatch {
 public:
  virtual ~SleepWatch() = default;
  // The reaction callback (what the power monitor calls): hands the event
  // to the reaction thread and waits at most `reaction_limit` for it.
  virtual void on_power_event(PowerEvent event) = 0;
};

// Starts the reaction thread and subscribes it to logind's suspend and
// resume signals (with the delay inhibitor). Nothing when the thread
// cannot be started (WARN "power monitor: reaction thread spawn failed:
// …") or logind cannot be subscribed to. `subscribe` false leaves logind
// out (the events then come only through on_power_event). The watch lives
// until the returned object is dropped.
std::unique_ptr<SleepWatch> sleep_reaction_thread(SleepRecordingControl control, SleepOutcomeReport report,
                                                  bool subscribe = true,
                                                  std::chrono::milliseconds reaction_limit = std::chrono::seconds(4));

}  // namespace tavik::system_sleep
