#pragma once
// The application's three windows: the main window (built at start), the
// mini bar and the reminder popup (built hidden by the back end), switching
// between main and mini, and placing the reminder popup. Called on the UI
// thread with the window host.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tavik/json/value.h"
#include "tavik/shell/window_host.h"

namespace tavik::shell {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view MINI_WINDOW = "mini";
inline constexpr std::string_view REMINDER_WINDOW = "reminder";
inline constexpr int REMINDER_WIDTH = 300;
inline constexpr int REMINDER_MARGIN = 16;

WindowOptions main_window_options();
WindowOptions mini_window_options();
WindowOptions reminder_window_options();

// The tray tooltip and window status text for a recording state text:
// "Tavik — recording", "Tavik — paused", otherwise "Tavik — idle".
std::string window_title_for_state(std::string_view state);

// The recording state text of a "recording:snapshot" payload: its member
// "state" when that is a string, otherwise "idle".
std::string recording_state_of_snapshot(const json::Value& payload);

enum class ReminderAction : std::uint8_t { Open, Dismiss, Start, Stop, Snooze30m, Snooze1h, SnoozeToday, Never, Unknown };
ReminderAction parse_reminder_action(std::string_view word);

// Hides the mini window and brings the main window to the front.
WindowResult show_window_by_mode(WindowHost& host);
// The same for a second start of the program, with the token of its launch
// (empty when it had none).
WindowResult show_window_for_launch(WindowHost& host, std::string_view launch_token);

// Return the window, building it hidden when it does not exist; the error
// text is "build {label} window: {error}".
WindowResult create_mini_window(WindowHost& host);
WindowResult create_reminder_window(WindowHost& host);

// The command show_mini_window: the mini window is shown and focused
// before the main window is hidden.
WindowResult show_mini_window(WindowHost& host);

// Minimizes the main window when it exists; a failure is logged.
void minimize_main_window(WindowHost& host);

// What the reminder window shows; its payload is a ReminderPayload object.
class ReminderState {
 public:
  void set(json::Value payload) {
    std::lock_guard lock(m_mutex);
    m_payload = std::move(payload);
  }
  std::optional<json::Value> get() const {
    std::lock_guard lock(m_mutex);
    return m_payload;
  }

 private:
  mutable std::mutex m_mutex;
  std::optional<json::Value> m_payload;
};

// The popup's outer position on a monitor: 16 logical pixels from the top
// and right edges, for a popup 300 logical pixels wide.
std::pair<std::int32_t, std::int32_t> reminder_position(const Monitor& monitor);

// Shows the reminder popup with a new prompt and a height in logical pixels.
// `state` may be null (the prompt is then dropped but the popup shows).
WindowResult show_reminder_window(WindowHost& host, ReminderState* state, json::Value payload, int height);

}  // namespace tavik::shell
