#pragma once
// Test helper of the shell's tests: a private D-Bus session bus, and what
// the tray icon publishes on it, as a desktop's tray host reads it.

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "private_display.h"

namespace tavik::shell {

// A dbus-daemon of its own; empty address() when it did not start. It
// stops with the object.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    const ReportingChild child = spawn_reporting({"dbus-daemon", "--session", "--nofork", "--print-address={fd}"});
    m_pid = child.pid;
    m_address = child.line;
  }
  ~PrivateSessionBus() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  const std::string& address() const { return m_address; }

 private:
  pid_t m_pid = -1;
  std::string m_address;
};

// A property of the tray icon's StatusNotifierItem ("Title", "IconName",
// "IconThemePath"), read over this process's session bus as a tray host
// would; none while the icon publishes nothing. The call is answered on
// this thread's main loop, which turns meanwhile; with `wait`, an icon not
// yet published is asked again for up to five seconds.
inline std::optional<std::string> tray_icon_property(const char* name, bool wait = true) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  struct Answer {
    bool done = false;
    std::optional<std::string> value;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::optional<std::string> value;
  do {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    Answer answer;
    g_dbus_connection_call(
        bus, g_dbus_connection_get_unique_name(bus), "/org/ayatana/NotificationItem/tavik_tray",
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* answer = static_cast<Answer*>(data);
          if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
            GVariant* inner = nullptr;
            g_variant_get(reply, "(v)", &inner);
            if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) answer->value = g_variant_get_string(inner, nullptr);
            g_variant_unref(inner);
            g_variant_unref(reply);
          }
          answer->done = true;
        },
        &answer);
    while (!answer.done) g_main_context_iteration(nullptr, TRUE);
    value = answer.value;
    if (value || !wait) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  g_object_unref(bus);
  return value;
}

}  // namespace tavik::shell
