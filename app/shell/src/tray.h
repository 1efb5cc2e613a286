#pragma once
// The tray icon "tavik-tray" with its menu (Show Tavik, Quit), through
// libayatana-appindicator. UI thread only.

#include <expected>
#include <functional>
#include <string>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace tavik::shell {

class Tray {
 public:
  Tray(std::function<void()> on_show, std::function<void()> on_quit, std::string icon)
      : m_on_show(std::move(on_show)), m_on_quit(std::move(on_quit)), m_icon(std::move(icon)) {}
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The tray switch: false removes the icon, true creates it unless it
  // exists; `state` is the recording state text for the tooltip.
  std::expected<void, std::string> set_enabled(bool enabled, const std::string& state);
  bool exists() const { return m_indicator != nullptr; }
  // Sets the tooltip for a recording state text; nothing without an icon.
  void update_for_state(const std::string& state);

  // Menu entry points (public for the C callbacks): "tray_show", "tray_quit".
  void on_menu(const std::string& id);

 private:
  std::function<void()> m_on_show;
  std::function<void()> m_on_quit;
  std::string m_icon;
  AppIndicator* m_indicator = nullptr;
  GtkWidget* m_menu = nullptr;
};

}  // namespace tavik::shell
