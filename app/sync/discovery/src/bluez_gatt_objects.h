#pragma once
// The objects the BlueZ peripheral exports for one phone's service: the
// service, its challenge, wake and address characteristics (GATT) and its
// LE advertisement, as sd-bus vtables. BlueZ calls ReadValue and
// WriteValue with the central's device object path among the options; the
// handlers pass it, with the monotonic time, to the service's callbacks.
//
// Thread contract: the handlers run on the peripheral's bus thread.

#include <systemd/sd-bus.h>

#include <functional>
#include <string>
#include <vector>

#include "tavik/sync/discovery/ble_peripheral.h"

namespace tavik::sync::bluez {

inline constexpr const char* GATT_SERVICE = "org.bluez.GattService1";
inline constexpr const char* GATT_CHARACTERISTIC = "org.bluez.GattCharacteristic1";
inline constexpr const char* ADVERTISEMENT = "org.bluez.LEAdvertisement1";

enum class Role { Challenge, Wake, Address };

struct Service;

struct Characteristic {
  Role role = Role::Challenge;
  std::string uuid;
  std::string path;
  Service* owner = nullptr;
};

// One published phone service, its objects and the slots that export them.
struct Service {
  GattServiceDefinition definition;
  std::string path;
  std::string advert_path;
  Characteristic challenge;
  Characteristic wake;
  Characteristic address;
  std::vector<sd_bus_slot*> slots;
  std::function<BleTime()> now;
};

extern const sd_bus_vtable CHARACTERISTIC_VTABLE[];
extern const sd_bus_vtable SERVICE_VTABLE[];
extern const sd_bus_vtable ADVERT_VTABLE[];

}  // namespace tavik::sync::bluez
