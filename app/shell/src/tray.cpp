#include "tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "tavik/shell/windows.h"

namespace tavik::shell {

namespace {

struct MenuEntry {
  Tray* tray;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<MenuEntry*>(data);
  entry->tray->on_menu(entry->id);
}

void free_entry(gpointer data, GClosure*) { delete static_cast<MenuEntry*>(data); }

}  // namespace

Tray::~Tray() { (void)set_enabled(false, "idle"); }

std::expected<void, std::string> Tray::set_enabled(bool enabled, const std::string& state) {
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
  g_object_ref_sink(m_menu);
  for (auto [id, text] : {std::pair{"tray_show", "Show Tavik"}, std::pair{"tray_quit", "Quit"}}) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new MenuEntry{this, id}, free_entry,
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
  }
  gtk_widget_show_all(m_menu);
  m_indicator = app_indicator_new("tavik-tray", m_icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (m_indicator == nullptr) {
    gtk_widget_destroy(m_menu);
    g_object_unref(m_menu);
    m_menu = nullptr;
    return std::unexpected(std::string("the tray icon could not be created"));
  }
  app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
  app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
  update_for_state(state);
  return {};
}

void Tray::update_for_state(const std::string& state) {
  if (m_indicator == nullptr) return;
  app_indicator_set_title(m_indicator, window_title_for_state(state).c_str());
}

void Tray::on_menu(const std::string& id) {
  if (id == "tray_show") {
    m_on_show();
  } else if (id == "tray_quit") {
    m_on_quit();
  }
}

}  // namespace tavik::shell
