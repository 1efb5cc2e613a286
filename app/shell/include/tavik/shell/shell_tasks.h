#pragma once
// The shell's event emitters that other subsystems hand their reports to:
// a named event with a text payload (the hotkey and level-meter events), a
// stage-progress report, and the per-session progress of a session's
// finishing ("tavik://session/<id>/progress").
//
// Thread contract: any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/json/json.h"
#include "tavik/shell/events.h"

namespace tavik::shell {

// One progress report of a session's finishing.
struct StageProgress {
  std::string stage;
  float progress = 0.0f;
  std::optional<std::string> message;  // null when none
  bool operator==(const StageProgress&) const = default;
};
const json::Record<StageProgress>& json_record(json::Tag<StageProgress>);

// "tavik://session/" + id + "/progress".
std::string session_progress_event(std::string_view session_id);

// Emits the event with the text as a JSON string payload (null without
// one); fails for a name that is not a valid event name, which reaches no
// one. The hotkey's and the level meter's events go through it.
std::expected<void, std::string> emit_named_event(EventHub& events, std::string_view event,
                                                  std::optional<std::string_view> text);
std::expected<void, std::string> emit_stage_progress(EventHub& events, std::string_view event,
                                                     const StageProgress& report);
// The session's progress event; a failure to emit is dropped.
void emit_session_progress(EventHub& events, std::string_view session_id, const StageProgress& report);

}  // namespace tavik::shell
