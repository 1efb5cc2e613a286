#pragma once
// The tray icon "tavik-tray" with its menu (Show Tavik, Quit), through
// libayatana-appindicator. UI thread only.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace tavik::shell {

// Writes the logo (PNG bytes) as the icon "tavik" into an icon-theme
// folder under `folder`: hicolor/128x128/apps/tavik.png, scaled, and
// tavik.png beside hicolor for hosts that look there. A file that already
// holds the same bytes is left alone. Returns `folder`, the path to name as
// the indicator's icon-theme path, or why it failed. UI thread (it uses
// GdkPixbuf).
std::expected<std::filesystem::path, std::string> install_tray_icon(std::string_view png,
                                                                    const std::filesystem::path& folder);

class Tray {
 public:
  // `icon` is an icon name, looked up in `icon_theme_path` (when not empty)
  // before the user's icon theme. `recording_state` gives the recording
  // state text of this moment ("recording", "paused", "idle", ...); the
  // icon reads it when it is made. Without it the state is "idle".
  Tray(std::function<void()> on_show, std::function<void()> on_quit, std::string icon,
       std::filesystem::path icon_theme_path = {}, std::function<std::string()> recording_state = {})
      : m_on_show(std::move(on_show)),
        m_on_quit(std::move(on_quit)),
        m_icon(std::move(icon)),
        m_icon_theme_path(std::move(icon_theme_path)),
        m_recording_state(std::move(recording_state)) {}
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The tray switch: false removes the icon, true creates it unless it
  // exists, its tooltip telling the recording state of that moment.
  std::expected<void, std::string> set_enabled(bool enabled);
  bool exists() const { return m_indicator != nullptr; }
  // Sets the tooltip for a recording state text; nothing without an icon.
  void update_for_state(const std::string& state);

  // Menu entry points (public for the C callbacks): "tray_show", "tray_quit".
  // Each runs once the menu has closed, so Quit never tears the windows
  // down under a menu that is still on screen.
  void on_menu(const std::string& id);

  // Runs a menu choice at once (the idle callback's end of on_menu).
  void on_menu_now(const std::string& id);

 private:
  std::function<void()> m_on_show;
  std::function<void()> m_on_quit;
  std::string m_icon;
  std::filesystem::path m_icon_theme_path;
  std::function<std::string()> m_recording_state;
  AppIndicator* m_indicator = nullptr;
  unsigned m_pending_choice = 0;  // the idle source of a menu choice
  GtkWidget* m_menu = nullptr;
};

}  // namespace tavik::shell
