#pragma once
// The record hotkey on this desktop: the global key grab (keybinder on an
// X11 display; a Wayland desktop lets no application grab keys, so there
// the setting answers that the hotkey is not available), and the press,
// which runs the recording control's hotkey action on the task pool.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/commands/settings_commands.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/recording_control/record_hotkey.h"
#include "tavik/shell/window_host.h"

namespace tavik::vault {
class VaultState;
}

namespace tavik::shell {

// Grabs one key combination for the application. Thread contract: set()
// and the press callback run on the UI thread.
class RecordHotkeyGrab {
 public:
  explicit RecordHotkeyGrab(std::function<void()> on_press) : m_on_press(std::move(on_press)) {}
  ~RecordHotkeyGrab();
  RecordHotkeyGrab(const RecordHotkeyGrab&) = delete;
  RecordHotkeyGrab& operator=(const RecordHotkeyGrab&) = delete;

  // Replaces the grabbed combination with the text's (none: only
  // releases). Config errors: the text's validation message, "The record
  // hotkey is not available on Wayland ...", "Another app already uses
  // {text}. Pick a different combination."
  std::expected<void, foundation::AppError> set(const std::optional<std::string>& text);
  // The accelerator grabbed now, if any.
  const std::optional<std::string>& grabbed() const { return m_grabbed; }

  static void on_key(const char* keystring, void* self);

 private:
  std::function<void()> m_on_press;
  std::optional<std::string> m_grabbed;
};

// What the application lends the hotkey.
struct RecordHotkeyApp {
  // Runs a task on the task pool.
  std::function<void(std::function<void()>)> spawn;
  // Runs a window operation on the UI thread and waits for it.
  std::function<WindowResult(const std::function<WindowResult(WindowHost&)>&)> window_op;
  // The recording control; null without a profile.
  std::function<std::shared_ptr<recording_control::RecordingControl>()> control;
  std::shared_ptr<foundation::AppState> state;
  // Null: the vault counts as locked.
  std::shared_ptr<vault::VaultState> vault;
  commands::SourceLister list_sources;
  recording_control::NamedEventSink emit;
  // Runs a press once the start's set-up has run (none: at once). The key
  // is grabbed before the vault's services start; a press meanwhile acts
  // once they have, as the page's calls do.
  std::function<void(std::function<void()>)> after_set_up;
};

// After a hotkey start: the main window comes forward; when the desktop
// keeps it from taking the focus, the small mini window (made if need be)
// shows that the recording runs. Waits a moment between the two.
void reveal_recording_window(const RecordHotkeyApp& app);

// One press of the record hotkey: record_hotkey_pressed on the task pool.
// The reminder's start choice takes the same road.
std::function<void()> make_record_press(RecordHotkeyApp app);

// The setting's registrar (SetupHooks::register_record_hotkey): the grab
// is changed on the UI thread (directly when called there, the thread
// that made the registrar), and each press runs record_hotkey_pressed on
// the task pool.
std::function<std::expected<void, foundation::AppError>(const std::optional<std::string>&)> make_record_hotkey(
    RecordHotkeyApp app);

}  // namespace tavik::shell
