#pragma once
// The Bluetooth LE peripheral on Linux: BlueZ over the system bus (sd-bus).
// Each published phone service is a GATT application object tree under
// BLUEZ_APP_PATH (the service, its challenge, wake and address
// characteristics, found by BlueZ through the ObjectManager interface)
// registered with the adapter's GattManager1, plus one LE advertisement of
// the service identifier registered with its LEAdvertisingManager1.
//
// The central's identifier is the BlueZ device object path that BlueZ
// passes with every read and write. A refused challenge is answered with
// a BlueZ error (InvalidValueLength, NotPermitted, Failed); a read without
// an outstanding challenge answers an empty value.
//
// Thread contract: the connection belongs to one owned thread
// ("tavik-ble"), which answers BlueZ's calls and runs every bus operation;
// publish posts its work there and waits for BlueZ's answer. Destroying
// the peripheral withdraws everything and joins the thread.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavik/sync/discovery/ble_peripheral.h"

namespace tavik::sync {

inline constexpr std::string_view BLUEZ_APP_PATH = "/org/tavik/ble";

// A peripheral on the first adapter BlueZ lists, or why there is none (no
// system bus, no BlueZ, no adapter, adapter powered off). `now` none: the
// steady clock.
std::expected<std::unique_ptr<BlePeripheral>, std::string> open_bluez_peripheral(std::function<BleTime()> now = {});

// "on" (an adapter, powered), "off" (an adapter, not powered) or
// "unsupported" (no system bus, no BlueZ, no adapter).
std::string bluez_adapter_state();

}  // namespace tavik::sync
