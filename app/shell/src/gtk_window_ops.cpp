// The window operations of the GTK shell: what the back end does to its
// windows (WindowHost) and the shell operations the page may call.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <fmt/format.h>

#include "gtk_shell.h"
#include "tavik/foundation/version.h"
#include "tavik/json/writer.h"
#include "tavik/shell/window_capability.h"

namespace tavik::shell {

namespace {

// The error for a label with no window. The queries that answer a bool build the same text by
// hand, so a change of wording has to be made in them too.
WindowResult missing(std::string_view label) { return std::unexpected(fmt::format("no window labelled {}", label)); }

std::string json_text(const json::Value& value) {
  json::Writer writer(json::Style::Compact);
  writer.value(value);
  return writer.take_text();
}

// Callers put the result straight after a JSON key and add no quotes themselves, so it has to be a
// complete JSON string.
std::string quoted_json(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

// Reads the same GtkSettings property that window_set_theme writes. The settings object belongs to
// the application, not to one window, so the answer is shared by every view.
bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark != FALSE;
}

}  // namespace

bool GtkShell::exists(std::string_view label) { return find(label) != nullptr; }

WindowResult GtkShell::build(const WindowOptions& options) {
  // A label already in use counts as success: the existing window keeps its page and its settings,
  // and the new options are ignored.
  if (exists(options.label)) return {};
  View& view = make_view(options, false);
  webkit_web_view_load_uri(view.web_view, std::string(APP_ENTRY_URL).c_str());
  return {};
}

WindowResult GtkShell::show(std::string_view label) {
  View* view = find(label);
  if (view == nullptr) return missing(label);
  // gtk_widget_show does not recurse, so the children inside the window must have been shown
  // separately.
  gtk_widget_show(view->window);
  return {};
}

WindowResult GtkShell::hide(std::string_view label) {
  View* view = find(label);
  if (view == nullptr) return missing(label);
  // Hiding leaves the View in place. The label still resolves, exists() stays true, and a later
  // show() brings back the same page.
  gtk_widget_hide(view->window);
  return {};
}

WindowResult GtkShell::focus(std::string_view label) {
  View* view = find(label);
  if (view == nullptr) return missing(label);
  // Presenting does more than move the focus: it also shows a window that is hidden.
  gtk_window_present(GTK_WINDOW(view->window));
  return {};
}

void GtkShell::accept_launch_token(std::string_view label, std::string_view token) {
  View* view = find(label);
  if (view == nullptr) return;
  // A string_view need not end in a NUL, and the GTK and GDK calls below take C strings, hence the
  // copy.
  const std::string text(token);
#ifdef GDK_WINDOWING_WAYLAND
  // The compositor activates the next focused surface with the token.
  GdkDisplay* display = gtk_widget_get_display(view->window);
  // Checked at run time, because a build with Wayland support can still be running on an X11
  // display.
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // The id is stored on the display rather than on this window, so the label only serves to find
    // the display here.
    gdk_wayland_display_set_startup_notification_id(display, text.c_str());
    return;
  }
#endif
  // On X11 the token names the launch on the window and carries the time
  // of the click that asked for it, which the next focus takes as its own;
  // a mapped window also ends the launch's feedback here.
  gtk_window_set_startup_id(GTK_WINDOW(view->window), text.c_str());
}

WindowResult GtkShell::minimize(std::string_view label) {
  View* view = find(label);
  if (view == nullptr) return missing(label);
  // This is a request to the window manager. The state changes later, so is_minimized() asked
  // straight afterwards can still answer false.
  gtk_window_iconify(GTK_WINDOW(view->window));
  return {};
}

WindowResult GtkShell::unminimize(std::string_view label) {
  View* view = find(label);
  if (view == nullptr) return missing(label);
  gtk_window_deiconify(GTK_WINDOW(view->window));
  return {};
}

std::expected<bool, std::string> GtkShell::is_minimized(std::string_view label) {
  View* view = find(label);
  if (view == nullptr) return std::unexpected(std::string("no window labelled ") + std::string(label));
  GdkWindow* gdk = gtk_widget_get_window(view->window);
  // A window that has not been realized has no GdkWindow yet and counts as not minimized, which is
  // not an error.
  if (gdk == nullptr) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::expected<bool, std::string> GtkShell::is_visible(std::string_view label) {
  View* view = find(label);
  if (view == nullptr) return std::unexpected(std::string("no window labelled ") + std::string(label));
  // This is the widget's own visible flag. A minimized window, or one covered by others, still
  // answers true.
  return gtk_widget_get_visible(view->window) != FALSE;
}

std::expected<bool, std::string> GtkShell::has_focus(std::string_view label) {
  View* view = find(label);
  if (view == nullptr) return std::unexpected(std::string("no window labelled ") + std::string(label));
  return gtk_window_has_toplevel_focus(GTK_WINDOW(view->window)) != FALSE;
}

WindowResult GtkShell::set_inner_size(std::string_view label, int width, int height) {
  View* view = find(label);
  if (view == nullptr) return missing(label);
  // Width and height go to GTK as logical pixels, with no division by the scale factor. Both must
  // be above zero.
  gtk_window_resize(GTK_WINDOW(view->window), width, height);
  return {};
}

WindowResult GtkShell::set_outer_position(std::string_view label, int x, int y) {
  View* view = find(label);
  if (view == nullptr) return missing(label);
  // GTK positions windows in logical pixels.
  const int scale = std::max(1, gtk_widget_get_scale_factor(view->window));
  // The position comes in device pixels. Integer division drops the remainder: x = 301 at scale 2
  // moves the window to 150. Wayland does not let clients place their toplevels, so the call has
  // no effect there.
  gtk_window_move(GTK_WINDOW(view->window), x / scale, y / scale);
  return {};
}

std::optional<Monitor> GtkShell::monitor_at_cursor() {
  GdkDisplay* display = gdk_display_get_default();
  // Each step depends on the one before, and a null anywhere in the chain ends in nullopt, for
  // example when there is no display or the seat has no pointer.
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports geometry in logical pixels, so origin and size are both multiplied. An area of
  // 1920x1080 at x = 1920 with scale 2 becomes 3840x2160 at x = 3840.
  return Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale, static_cast<double>(scale)};
}

std::optional<Monitor> GtkShell::monitor_of(std::string_view label) {
  View* view = find(label);
  // An unknown label and a window not yet realized both give nullopt; the caller cannot tell them
  // apart.
  GdkWindow* gdk = view != nullptr ? gtk_widget_get_window(view->window) : nullptr;
  if (gdk == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale, static_cast<double>(scale)};
}

std::optional<Monitor> GtkShell::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  // GDK may name no primary monitor, as on Wayland, so the first one in the display's list stands
  // in.
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale, static_cast<double>(scale)};
}

// Runs one operation asked for by a page and answers it through reject or resolve, exactly once on
// each path. A new branch must do the same, or the page's call stays open. Answers are addressed
// by the view's serial and the call's id.
void GtkShell::handle_shell_operation(View& view, std::uint64_t id, const std::string& name, const json::Value& args) {
  auto reject = [&](std::string_view text) {
    answer(view.serial, id, fmt::format("{{\"err\":{}}}", quoted_json(text)));
  };
  auto resolve = [&](const json::Value& value) { answer(view.serial, id, fmt::format("{{\"ok\":{}}}", json_text(value))); };
  // The permission check comes before any argument is read or any window touched, and its refusal
  // text goes back to the page as the error.
  if (auto refusal = check_shell_operation(name, view.label, true)) {
    reject(*refusal);
    return;
  }
  // substr throws when the name is shorter than the prefix, so this has to stay behind the check
  // above.
  const std::string_view op = std::string_view(name).substr(SHELL_OPERATION_PREFIX.size());
  // A missing key and a value that is not a string look the same to the caller, which then picks a
  // default or rejects.
  auto text_arg = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = args.find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
  };
  GtkWindow* window = GTK_WINDOW(view.window);
  GdkWindow* gdk = gtk_widget_get_window(view.window);
  // Taken once, before the operation acts. Without a GdkWindow it is zero, so the maximized,
  // minimized and fullscreen questions all answer false.
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);

  if (op == "clipboard_write_text") {
    const std::string text = text_arg("text").value_or("");
    // The length is given in bytes, and GTK keeps its own copy of the text.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    resolve(json::Value());
  } else if (op == "emit" || op == "emit_to") {
    auto event = text_arg("event");
    if (!event) return reject("an event name is required");
    const json::Value* payload = args.find("payload");
    const json::Value value = payload != nullptr ? *payload : json::Value();
    if (op == "emit") {
      m_events.emit(*event, value);
    } else {
      // A missing target is not rejected; it is passed on as an empty label.
      m_events.emit_to(text_arg("target").value_or(""), *event, value);
    }
    resolve(json::Value());
  } else if (op == "listen" || op == "unlisten") {
    // Acknowledged only: nothing is recorded here for either operation.
    resolve(json::Value());
  } else if (op == "window_theme") {
    resolve(json::Value(prefers_dark() ? "dark" : "light"));
  } else if (op == "window_set_theme") {
    // null follows the system; "dark" and "light" force one.
    const auto theme = text_arg("theme");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", theme == "dark" ? TRUE : FALSE,
                 nullptr);
    resolve(json::Value());
  } else if (op == "webview_set_zoom") {
    const json::Value* v = args.find("factor");
    if (v == nullptr || !v->is_number()) return reject("a zoom factor is required");
    // A JSON number may be held as an integer, so a factor of 2 is converted to 2.0, while 1.25 is
    // read as it is.
    const double zoom = v->type() == json::ValueType::Float ? v->as_f64() : static_cast<double>(v->as_u64());
    webkit_web_view_set_zoom_level(view.web_view, zoom);
    resolve(json::Value());
  } else if (op == "window_start_drag" || op == "window_toggle_maximize") {
    if (op == "window_toggle_maximize") {
      if ((state & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    } else {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
      int x = 0;
      int y = 0;
      if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
      // Button 1 is the primary mouse button, and x and y are root coordinates. The request
      // arrives as a page message with no GDK event at hand, so the current time is used.
      gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    }
    // Answers once the request is made, without waiting for the window manager to carry it out.
    resolve(json::Value());
  } else if (op == "window_is_maximized") {
    resolve(json::Value((state & GDK_WINDOW_STATE_MAXIMIZED) != 0));
  } else if (op == "window_is_minimized") {
    resolve(json::Value((state & GDK_WINDOW_STATE_ICONIFIED) != 0));
  } else if (op == "window_is_fullscreen") {
    resolve(json::Value((state & GDK_WINDOW_STATE_FULLSCREEN) != 0));
  } else if (op == "window_is_focused") {
    resolve(json::Value(gtk_window_is_active(window) != FALSE));
  } else if (op == "window_is_visible") {
    resolve(json::Value(gtk_widget_get_visible(view.window) != FALSE));
  } else if (op == "window_is_decorated") {
    resolve(json::Value(gtk_window_get_decorated(window) != FALSE));
  } else if (op == "window_is_resizable") {
    resolve(json::Value(gtk_window_get_resizable(window) != FALSE));
  } else if (op == "window_title") {
    const char* title = gtk_window_get_title(window);
    resolve(json::Value(title != nullptr ? title : ""));
  } else if (op == "window_scale_factor") {
    resolve(json::Value(static_cast<std::uint64_t>(std::max(1, gtk_widget_get_scale_factor(view.window)))));
  } else if (op == "window_inner_size") {
    const int scale = std::max(1, gtk_widget_get_scale_factor(view.window));
    json::Object size;
    // Measures the web view, not the window with its frame, in device pixels: 800 logical at scale
    // 2 gives 1600. The clamp to zero comes before the cast, since a negative value would turn
    // into a huge unsigned one.
    size["width"] = static_cast<std::uint64_t>(std::max(0, gtk_widget_get_allocated_width(GTK_WIDGET(view.web_view)) * scale));
    size["height"] = static_cast<std::uint64_t>(std::max(0, gtk_widget_get_allocated_height(GTK_WIDGET(view.web_view)) * scale));
    resolve(json::Value(std::move(size)));
  } else if (op == "app_name") {
    resolve(json::Value("Tavik"));
  } else if (op == "app_version") {
    resolve(json::Value(foundation::APP_VERSION));
  } else if (op == "app_identifier") {
    resolve(json::Value("works.kelvane.tavik"));
  } else if (op == "app_shell_version") {
    // These functions report the WebKitGTK library loaded at run time, which can be newer than the
    // headers used for the build.
    resolve(json::Value(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                    webkit_get_micro_version())));
  } else {
    // Granted but not provided by this shell.
    reject(fmt::format("Command {} is not available", name));
  }
}

}  // namespace tavik::shell
