#pragma once
// The reminder window's commands: what it shows (reminder_payload), the
// calendar popup (show_reminder_window), the user's choice
// (reminder_action) and whether meeting detection is available.
//
// Thread contract: the handlers run on the UI thread (sync commands);
// window operations go through `window_op`.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavik/foundation/app_state.h"
#include "tavik/json/value.h"
#include "tavik/shell/command_registry.h"
#include "tavik/shell/windows.h"

namespace tavik::shell {

inline constexpr int CALENDAR_PROMPT_HEIGHT = 116;
inline constexpr int MEETING_PROMPT_HEIGHT = 152;
inline constexpr int MEETING_ENDED_PROMPT_HEIGHT = 116;

json::Value calendar_prompt(std::string title);
json::Value meeting_prompt();
json::Value meeting_ended_prompt(std::string app);
// The payload as the window reads it: "kind" first, then its field.
std::string reminder_payload_text(const json::Value& payload);

struct ReminderHost {
  std::function<WindowResult(const std::function<WindowResult(WindowHost&)>&)> window_op;
  ReminderState* reminders = nullptr;
  std::shared_ptr<foundation::AppState> state;  // null: snooze and never change nothing
  // Emits an event with a null payload to every window, or to one label.
  std::function<void(std::string_view event)> emit_all;
  std::function<void(std::string_view label, std::string_view event)> emit_to;
  // Starts a recording the way the record hotkey does, in the background.
  std::function<void()> start_recording;
  // Unix seconds now; the system clock when empty.
  std::function<std::int64_t()> clock;
};

void register_reminder_commands(Dispatcher& dispatcher, std::shared_ptr<const ReminderHost> host);

}  // namespace tavik::shell
