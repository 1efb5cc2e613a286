#include "tavik/shell/window_capability.h"

#include <algorithm>

#include <fmt/format.h>

namespace tavik::shell {

namespace {

constexpr std::string_view WINDOW_LABELS[] = {"main", "mini", "reminder"};

// Read-only queries of the window and the screen, the theme and the drag;
// the web view's list, geometry, zoom and developer tools; events; the
// application's identity and listeners; writing the clipboard; and the
// default set for images, menus, tray icons, paths and resources. Every
// other window change, window creation, clipboard reading, dialogs and
// global shortcuts are left out: the back end does those itself.
constexpr std::string_view ALLOWED[] = {
    "window_inner_size", "window_outer_size", "window_inner_position", "window_outer_position",
    "window_scale_factor", "window_title", "window_theme", "window_is_fullscreen", "window_is_minimized",
    "window_is_maximized", "window_is_focused", "window_is_decorated", "window_is_resizable",
    "window_is_maximizable", "window_is_minimizable", "window_is_closable", "window_is_visible",
    "window_is_enabled", "window_is_always_on_top", "window_get_all_windows", "window_current_monitor",
    "window_primary_monitor", "window_monitor_from_point", "window_available_monitors", "window_cursor_position",
    "window_toggle_maximize", "window_set_theme", "window_start_drag",
    "webview_get_all_webviews", "webview_position", "webview_size", "webview_set_zoom", "webview_toggle_devtools",
    "listen", "unlisten", "emit", "emit_to",
    "app_name", "app_version", "app_identifier", "app_shell_version", "app_bundle_type",
    "app_supports_multiple_windows", "app_default_window_icon", "app_register_listener", "app_remove_listener",
    "clipboard_write_text",
    "image_new", "image_from_bytes", "image_from_path", "image_rgba", "image_size",
    "menu_new", "menu_append", "menu_prepend", "menu_insert", "menu_remove", "menu_remove_at", "menu_items",
    "menu_get", "menu_popup", "menu_create_default", "menu_set_as_app_menu", "menu_set_as_window_menu",
    "menu_text", "menu_set_text", "menu_is_enabled", "menu_set_enabled", "menu_set_accelerator",
    "menu_set_as_windows_menu", "menu_set_as_help_menu", "menu_is_checked", "menu_set_checked", "menu_set_icon",
    "tray_new", "tray_get_by_id", "tray_remove_by_id", "tray_set_icon", "tray_set_menu", "tray_set_tooltip",
    "tray_set_title", "tray_set_visible", "tray_set_temp_dir_path", "tray_set_icon_as_template",
    "tray_set_show_menu_on_left_click",
    "path_resolve_directory", "path_resolve", "path_normalize", "path_join", "path_dirname", "path_extname",
    "path_basename", "path_is_absolute",
    "resources_close",
};

}  // namespace

std::span<const std::string_view> allowed_shell_operations() { return ALLOWED; }

std::optional<std::string> check_shell_operation(std::string_view full_name, std::string_view window_label,
                                                 bool from_app_page) {
  std::string_view name = full_name;
  const bool prefixed = name.starts_with(SHELL_OPERATION_PREFIX);
  if (prefixed) name.remove_prefix(SHELL_OPERATION_PREFIX.size());
  const bool granted = prefixed && from_app_page &&
                       std::find(std::begin(WINDOW_LABELS), std::end(WINDOW_LABELS), window_label) !=
                           std::end(WINDOW_LABELS) &&
                       std::find(std::begin(ALLOWED), std::end(ALLOWED), name) != std::end(ALLOWED);
  if (granted) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", full_name);
}

}  // namespace tavik::shell
