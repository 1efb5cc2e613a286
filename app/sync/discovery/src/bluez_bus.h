#pragma once
// The small part of BlueZ's D-Bus interface that the peripheral and the
// adapter state read: the system bus, and the first adapter BlueZ lists.

#include <expected>
#include <string>
#include <string_view>

#include "tavik/system_sleep/system_bus.h"

struct sd_bus;

namespace tavik::sync::bluez {

inline constexpr const char* SERVICE = "org.bluez";
inline constexpr const char* ADAPTER = "org.bluez.Adapter1";
inline constexpr const char* GATT_MANAGER = "org.bluez.GattManager1";
inline constexpr const char* ADVERTISING_MANAGER = "org.bluez.LEAdvertisingManager1";
inline constexpr const char* OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager";

using system_bus::error_text;

// A new connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured,
// which is how tests point it at a private bus), with short call timeouts:
// a missing BlueZ must not hold up the sync status.
std::expected<sd_bus*, std::string> open_system_bus();

struct Adapter {
  std::string path;  // "/org/bluez/hci0"
  bool powered = false;
};

// The adapter with the lowest object path among those BlueZ manages.
std::expected<Adapter, std::string> first_adapter(sd_bus* bus);

}  // namespace tavik::sync::bluez
