/*
 * Connects a global key to the start of a recording. The registrar from make_record_hotkey brings
 * each change of the setting to the UI thread, where RecordHotkeyGrab swaps the key grab. A press
 * comes back through on_key, waits for the set-up if the application asks for that, and then runs
 * on the task pool. The services given to the recording control share one RecordHotkeyApp with the
 * press, so it lives as long as either needs it.
 */
#include "record_hotkey_wiring.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "gtk_shell.h"
#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/commands/first_run.h"
#include "tavik/shell/windows.h"
#include "tavik/vault/vault_state.h"

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/foundation/hotkey.h"

namespace tavik::shell {

namespace {

constexpr const char* APP_TARGET = "tavik_app";

// Whether this process's display lets an application grab keys: an X11
// display does, a Wayland one does not.
bool display_grabs_keys() {
  // The order matters: keybinder is asked only once the display exists and is known to be an X11
  // one.
  GdkDisplay* display = gdk_display_get_default();
  // Compared by type name, so the X11 headers (and their macros) stay out.
  return display != nullptr && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkX11Display" &&
         keybinder_supported() != FALSE;
}

}  // namespace

// The binding carries this object's address, so it must go before the object does; a later key
// press would otherwise call into freed memory.
RecordHotkeyGrab::~RecordHotkeyGrab() {
  if (m_grabbed) keybinder_unbind_all(m_grabbed->c_str());
}

// Static because keybinder calls a plain C function; self is the pointer that set() gave to
// keybinder_bind.
void RecordHotkeyGrab::on_key(const char* /*keystring*/, void* self) {
  auto* grab = static_cast<RecordHotkeyGrab*>(self);
  if (grab->m_on_press) grab->m_on_press();
}

// The old key is released before the new text is looked at, so after any error no key is grabbed
// and grabbed() is empty. Releasing first also lets the same combination be set again without
// meeting its own grab.
std::expected<void, foundation::AppError> RecordHotkeyGrab::set(const std::optional<std::string>& text) {
  if (m_grabbed) {
    keybinder_unbind_all(m_grabbed->c_str());
    m_grabbed.reset();
  }
  if (!text) return {};
  auto hotkey = foundation::validate_hotkey(*text);
  if (!hotkey) return std::unexpected(foundation::AppError::config(hotkey.error()));
  if (!display_grabs_keys()) {
    return std::unexpected(foundation::AppError::config(
        "The record hotkey is not available on Wayland: the desktop does not let applications grab keys. Start "
        "recordings from the window or the tray instead."));
  }
  // Initialised on first need and once per process, and only past the display check above, so
  // never on Wayland.
  static std::once_flag initialised;
  std::call_once(initialised, [] { keybinder_init(); });
  const std::string accelerator = foundation::accelerator_text(*hotkey);
  if (keybinder_bind(accelerator.c_str(), &RecordHotkeyGrab::on_key, this) == FALSE) {
    TAVIK_LOG_WARN(log_target::HOTKEY, "record hotkey: the OS refused {}: the X server did not grant the key grab",
                   *text);
    return std::unexpected(
        foundation::AppError::config(fmt::format("Another app already uses {}. Pick a different combination.", *text)));
  }
  // Recorded only after the bind succeeded, so the destructor and the next set() release just what
  // this object holds. It keeps the accelerator form, not the user's text, since unbinding needs
  // the string that was bound.
  m_grabbed = accelerator;
  TAVIK_LOG_INFO(log_target::HOTKEY, "record hotkey: registered {}", *text);
  return {};
}

// Blocks its thread, so call it from the task pool: on the UI thread the pause would stop the loop
// that has to handle the focus change.
void reveal_recording_window(const RecordHotkeyApp& app) {
  (void)app.window_op([](WindowHost& host) { return show_window_by_mode(host); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  (void)app.window_op([](WindowHost& host) -> WindowResult {
    // Focus that can't be determined counts as not focused, and so does a host that is no
    // GtkShell; the mini window then appears.
    auto* shell = dynamic_cast<GtkShell*>(&host);
    if (shell != nullptr && host.exists(MAIN_WINDOW) && shell->has_focus(MAIN_WINDOW).value_or(false)) return {};
    // Made here when the start has not made it yet (it does so once the
    // main page has drawn its first screen).
    if (auto made = create_mini_window(host); !made) return made;
    return host.show(MINI_WINDOW);
  });
}

namespace {

recording_control::HotkeyServices hotkey_services(const std::shared_ptr<RecordHotkeyApp>& app) {
  recording_control::HotkeyServices services;
  // Asked anew at each call, so an unlocked vault or a finished onboarding counts without making
  // the services again. The null test must stay ahead of the dereference.
  services.may_record = [app] {
    return commands::read_eula() && commands::read_consent() && commands::onboarding_complete() && app->vault &&
           vault::vault_is_unlocked(*app->vault);
  };
  services.default_mic_key = [app]() -> std::optional<std::string> {
    if (!app->state) return std::nullopt;
    return foundation::current_machine_settings(*app->state).default_mic_key;
  };
  services.enumerate = [app] {
    return recording_control::record_hotkey_sources(
        app->list_sources ? app->list_sources : commands::SourceLister(audio_engine::list_capture_sources),
        audio_engine::default_capture_endpoint_id);
  };
  services.show_main_window = [app] {
    (void)app->window_op([](WindowHost& host) { return show_window_by_mode(host); });
  };
  services.reveal_recording_window = [app] { reveal_recording_window(*app); };
  services.emit = app->emit;
  return services;
}

}  // namespace

// Two hand-overs in a row: after_set_up may hold the press back, then spawn moves it off the UI
// thread. The control is fetched inside the task, so a press held during the set-up sees the
// profile as it is when it finally runs.
std::function<void()> make_record_press(RecordHotkeyApp app) {
  auto shared = std::make_shared<RecordHotkeyApp>(std::move(app));
  auto services = std::make_shared<recording_control::HotkeyServices>(hotkey_services(shared));
  // Presses are not debounced: each spawns its own task, and the start
  // admits one recording at a time.
  return [shared, services] {
    auto press = [shared, services] {
      shared->spawn([shared, services] {
        auto control = shared->control ? shared->control() : nullptr;
        if (!control) {
          TAVIK_LOG_WARN(APP_TARGET, "record hotkey: the profile is not available");
          return;
        }
        recording_control::record_hotkey_pressed(*control, *services);
      });
    };
    if (shared->after_set_up) {
      shared->after_set_up(std::move(press));
    } else {
      press();
    }
  };
}

std::function<std::expected<void, foundation::AppError>(const std::optional<std::string>&)> make_record_hotkey(
    RecordHotkeyApp app) {
  auto grab = std::make_shared<RecordHotkeyGrab>(make_record_press(std::move(app)));
  // Taken as the UI thread's identity, so this function itself must be called there.
  const std::thread::id ui_thread = std::this_thread::get_id();
  return [grab, ui_thread](const std::optional<std::string>& text) -> std::expected<void, foundation::AppError> {
    // Without this direct path the UI thread would wait for a task that only it can run.
    if (std::this_thread::get_id() == ui_thread) return grab->set(text);
    // Shared between the caller and the posted task, because the caller may stop waiting after
    // five seconds while the task still needs a promise to fulfil.
    auto done = std::make_shared<std::promise<std::expected<void, foundation::AppError>>>();
    auto answer = done->get_future();
    run_on_ui([grab, text, done] { done->set_value(grab->set(text)); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return std::unexpected(
          foundation::AppError::config("the window is not running; the record hotkey was not changed"));
    }
    return answer.get();
  };
}

}  // namespace tavik::shell
