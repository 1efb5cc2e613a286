#pragma once
// The window operations the shell's logic needs, by window label. The GTK
// implementation carries them out on the UI thread; tests use a fake. Every
// operation is called on the UI thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::shell {

using WindowResult = std::expected<void, std::string>;

// A window the back end builds itself (the mini and reminder windows).
struct WindowOptions {
  std::string label;
  std::string title;
  int width = 0;  // Inner size, logical pixels.
  int height = 0;
  bool resizable = true;
  bool decorated = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
};

// A monitor's full bounds in physical pixels and its scale factor.
struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual WindowResult build(const WindowOptions& options) = 0;
  virtual WindowResult show(std::string_view label) = 0;
  virtual WindowResult hide(std::string_view label) = 0;
  virtual WindowResult focus(std::string_view label) = 0;
  // Hands the window system the token of a desktop launch this window
  // answers (a second start of the program): the window's next focus is
  // that launch's, which a window manager that keeps windows from stealing
  // the focus lets through, and the launch's busy feedback ends. Hosts
  // without a window system have nothing to do.
  virtual void accept_launch_token(std::string_view /*label*/, std::string_view /*token*/) {}
  virtual WindowResult minimize(std::string_view label) = 0;
  virtual WindowResult unminimize(std::string_view label) = 0;
  virtual std::expected<bool, std::string> is_minimized(std::string_view label) = 0;
  // Whether the window is shown; hosts that cannot tell answer an error.
  virtual std::expected<bool, std::string> is_visible(std::string_view /*label*/) {
    return std::unexpected(std::string("visibility unknown"));
  }
  virtual WindowResult set_inner_size(std::string_view label, int width, int height) = 0;
  virtual WindowResult set_outer_position(std::string_view label, int x, int y) = 0;
  virtual std::optional<Monitor> monitor_at_cursor() = 0;
  virtual std::optional<Monitor> monitor_of(std::string_view label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // Delivers an event to one window's page; payload is JSON text.
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace tavik::shell
