/*
 * Shows a tray icon with a two-entry menu and hands the choices back to the application.
 * install_tray_icon prepares the picture files; Tray creates and removes the indicator and its
 * menu together. A click does not act directly: GTK calls on_activate, on_menu queues an idle
 * source, and on_menu_now runs the chosen callback from the main loop. Raw Tray pointers travel
 * along that path, so the destructor withdraws the queued source and the menu.
 */
#include "tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "tavik/shell/windows.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::shell {

namespace {

// Used with two owners: a menu item's signal closure frees its entry through free_entry, and a
// queued idle source frees its own through free_choice.
struct MenuEntry {
  Tray* tray;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<MenuEntry*>(data);
  entry->tray->on_menu(entry->id);
}

void free_entry(gpointer data, GClosure*) { delete static_cast<MenuEntry*>(data); }

// The menu's choice, run from the main loop once the menu is gone.
gboolean run_menu_choice(gpointer data) {
  auto* entry = static_cast<MenuEntry*>(data);
  entry->tray->on_menu_now(entry->id);
  return G_SOURCE_REMOVE;
}

void free_choice(gpointer data) { delete static_cast<MenuEntry*>(data); }

// Writes `bytes` to `path` unless it already holds them.
std::expected<void, std::string> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  if (auto held = syncsafe::syncsafe_read(path); held && *held == bytes) return {};
  if (auto made = syncsafe::syncsafe_create_dir_all(path.parent_path()); !made) {
    return std::unexpected(path.parent_path().string() + ": " + made.error().to_string());
  }
  if (auto written = syncsafe::syncsafe_write_atomic(path, bytes); !written) {
    return std::unexpected(path.string() + ": " + written.error().to_string());
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> install_tray_icon(std::string_view png,
                                                                    const std::filesystem::path& folder) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::unexpected(std::string("no PNG loader"));
  GError* error = nullptr;
  std::string scaled;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
      // The loader keeps ownership of the decoded picture; the scaled copy is released here. Both
      // sides become 128 whatever the shape, so 256 by 128 is squeezed in width alone.
      GdkPixbuf* icon = gdk_pixbuf_scale_simple(pixbuf, 128, 128, GDK_INTERP_BILINEAR);
      gchar* buffer = nullptr;
      gsize size = 0;
      if (icon != nullptr && gdk_pixbuf_save_to_buffer(icon, &buffer, &size, "png", &error, nullptr)) {
        scaled.assign(buffer, size);
        g_free(buffer);
      }
      if (icon != nullptr) g_object_unref(icon);
    }
  } else {
    // GdkPixbuf wants a loader closed before its last reference goes, also after a failed write.
    // Passing null keeps the first error for the message below.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  // Failed decoding, scaling and encoding all leave this empty, so one check covers them; not all
  // of them set a GError, hence the fallback text.
  if (scaled.empty()) {
    std::string reason = error != nullptr ? error->message : "the logo could not be read";
    if (error != nullptr) g_error_free(error);
    return std::unexpected("tray icon: " + reason);
  }
  for (const auto& path : {folder / "hicolor" / "128x128" / "apps" / "tavik.png", folder / "tavik.png"}) {
    if (auto written = write_if_changed(path, scaled); !written) return std::unexpected(written.error());
  }
  return folder;
}

Tray::~Tray() {
  if (m_pending_choice != 0) g_source_remove(m_pending_choice);
  (void)set_enabled(false);
}

std::expected<void, std::string> Tray::set_enabled(bool enabled) {
  if (!enabled) {
    if (m_indicator != nullptr) {
      app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(m_indicator);
      m_indicator = nullptr;
    }
    if (m_menu != nullptr) {
      gtk_widget_destroy(m_menu);
      g_object_unref(m_menu);
      m_menu = nullptr;
    }
    return {};
  }
  if (m_indicator != nullptr) return {};
  m_menu = gtk_menu_new();
  // A new widget starts with a floating reference; sinking it takes ownership, which is why
  // removal both destroys and unrefs the menu.
  g_object_ref_sink(m_menu);
  for (auto [id, text] : {std::pair{"tray_show", "Show Tavik"}, std::pair{"tray_quit", "Quit"}}) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new MenuEntry{this, id}, free_entry,
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
  }
  gtk_widget_show_all(m_menu);
  m_indicator = m_icon_theme_path.empty()
                    ? app_indicator_new("tavik-tray", m_icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                    : app_indicator_new_with_path("tavik-tray", m_icon.c_str(),
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, m_icon_theme_path.c_str());
  if (m_indicator == nullptr) {
    // If m_menu stayed set, the next attempt would overwrite it and leak this menu.
    gtk_widget_destroy(m_menu);
    g_object_unref(m_menu);
    m_menu = nullptr;
    return std::unexpected(std::string("the tray icon could not be created"));
  }
  app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
  app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The state of this moment: an icon switched on during a recording says
  // so from the start, not only from the recording's next change.
  update_for_state(m_recording_state ? m_recording_state() : std::string("idle"));
  return {};
}

void Tray::update_for_state(const std::string& state) {
  if (m_indicator == nullptr) return;
  app_indicator_set_title(m_indicator, window_title_for_state(state).c_str());
}

void Tray::on_menu(const std::string& id) {
  // The latest choice wins: Show followed by Quit before the loop is idle runs just Quit. Removing
  // the old source also frees its entry.
  if (m_pending_choice != 0) g_source_remove(m_pending_choice);
  m_pending_choice = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_menu_choice, new MenuEntry{this, id}, free_choice);
}

void Tray::on_menu_now(const std::string& id) {
  // Cleared before the callback runs: the source ends by itself on return, and a stale id would
  // have the destructor remove a source that no longer exists.
  m_pending_choice = 0;
  if (id == "tray_show") {
    m_on_show();
  } else if (id == "tray_quit") {
    m_on_quit();
  }
}

}  // namespace tavik::shell
