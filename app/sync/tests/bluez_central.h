#pragma once
// A central stand-in for the Bluetooth peripheral's tests: it finds the
// characteristics the peripheral exports (through the ObjectManager
// interface, as BlueZ does) and calls WriteValue and ReadValue on them with
// a central's device path; and helpers that drive python3-dbusmock's bluez5
// mock (an adapter whose GATT and advertising managers record their calls).

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdarg>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tavik/sync/discovery/ble_service.h"
#include "tavik/sync/discovery/bluez_peripheral.h"

namespace tavik::sync::test {

// The identifier of central number `central`: a BlueZ device object path.
inline std::vector<std::uint8_t> central_id(int central) {
  const std::string path = fmt::format("/org/bluez/hci0/dev_00_00_00_00_00_{:02X}", central);
  return {path.begin(), path.end()};
}

// How a central reaches the one good phone's service.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual ChallengeOutcome write(int central, std::span<const std::uint8_t> value) = 0;
  virtual std::optional<std::vector<std::uint8_t>> read(int central) = 0;
};

inline void append_device(sd_bus_message* m, int central) {
  const auto id = central_id(central);
  const std::string path(id.begin(), id.end());
  sd_bus_message_append(m, "a{sv}", 1, "device", "o", path.c_str());
}

// A central that talks to the exported characteristics over the bus.
class BusCentral final : public Transport {
 public:
  BusCentral(sd_bus* bus, std::string peer, std::string challenge_path, std::string address_path)
      : m_bus(bus), m_peer(std::move(peer)), m_challenge(std::move(challenge_path)), m_address(std::move(address_path)) {}

  ChallengeOutcome write(int central, std::span<const std::uint8_t> value) override {
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(m_bus, &call, m_peer.c_str(), m_challenge.c_str(), "org.bluez.GattCharacteristic1",
                                   "WriteValue");
    sd_bus_message_append_array(call, 'y', value.data(), value.size());
    append_device(call, central);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call(m_bus, call, 0, &error, nullptr);
    sd_bus_message_unref(call);
    ChallengeOutcome outcome = ChallengeOutcome::Accepted;
    if (r < 0) {
      const std::string name = error.name != nullptr ? error.name : "";
      outcome = name == "org.bluez.Error.InvalidValueLength" ? ChallengeOutcome::WrongLength
                : name == "org.bluez.Error.NotPermitted"     ? ChallengeOutcome::Refused
                                                             : ChallengeOutcome::SealFailed;
    }
    sd_bus_error_free(&error);
    return outcome;
  }

  std::optional<std::vector<std::uint8_t>> read(int central) override {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_call(m_bus, &call, m_peer.c_str(), m_address.c_str(), "org.bluez.GattCharacteristic1",
                                   "ReadValue");
    append_device(call, central);
    const int r = sd_bus_call(m_bus, call, 0, nullptr, &reply);
    sd_bus_message_unref(call);
    if (r < 0) return std::vector<std::uint8_t>{0xEE};  // an error is never a valid answer
    const void* data = nullptr;
    std::size_t size = 0;
    sd_bus_message_read_array(reply, 'y', &data, &size);
    std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    sd_bus_message_unref(reply);
    // An empty value is how the air says "no challenge".
    if (bytes.empty()) return std::nullopt;
    return bytes;
  }

 private:
  sd_bus* m_bus;
  std::string m_peer;
  std::string m_challenge;
  std::string m_address;
};

// Our exported characteristics by UUID, read through the ObjectManager
// interface as BlueZ reads them: {peer, path} of each.
inline std::map<std::string, std::pair<std::string, std::string>> exported_characteristics(sd_bus* bus) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  sd_bus_message* names = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                         nullptr, &names, "") < 0) {
    return out;
  }
  std::vector<std::string> peers;
  sd_bus_message_enter_container(names, 'a', "s");
  const char* name = nullptr;
  while (sd_bus_message_read(names, "s", &name) > 0) {
    if (name[0] == ':') peers.emplace_back(name);
  }
  sd_bus_message_unref(names);
  for (const auto& peer : peers) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, peer.c_str(), std::string(BLUEZ_APP_PATH).c_str(), "org.freedesktop.DBus.ObjectManager",
                           "GetManagedObjects", nullptr, &reply, "") < 0) {
      continue;
    }
    sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}");
    while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
      const char* path = nullptr;
      sd_bus_message_read(reply, "o", &path);
      sd_bus_message_enter_container(reply, 'a', "{sa{sv}}");
      while (sd_bus_message_enter_container(reply, 'e', "sa{sv}") > 0) {
        const char* interface = nullptr;
        sd_bus_message_read(reply, "s", &interface);
        sd_bus_message_enter_container(reply, 'a', "{sv}");
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
          const char* property = nullptr;
          sd_bus_message_read(reply, "s", &property);
          if (std::string_view(interface) == "org.bluez.GattCharacteristic1" && std::string_view(property) == "UUID") {
            const char* uuid = nullptr;
            sd_bus_message_read(reply, "v", "s", &uuid);
            out[uuid] = {peer, path};
          } else {
            sd_bus_message_skip(reply, "v");
          }
          sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
      }
      sd_bus_message_exit_container(reply);
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
  }
  return out;
}

// How often the mock's adapter saw a method, and the object path of the
// first argument of its last call.
inline std::pair<std::size_t, std::string> mock_calls(sd_bus* bus, const char* method) {
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.bluez", "/org/bluez/hci0", "org.freedesktop.DBus.Mock", "GetMethodCalls", nullptr,
                         &reply, "s", method) < 0) {
    return {0, ""};
  }
  std::size_t count = 0;
  std::string last;
  sd_bus_message_enter_container(reply, 'a', "(tav)");
  while (sd_bus_message_enter_container(reply, 'r', "tav") > 0) {
    std::uint64_t when = 0;
    sd_bus_message_read(reply, "t", &when);
    sd_bus_message_enter_container(reply, 'a', "v");
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "v", "o", &path) > 0) last = path;
    while (sd_bus_message_skip(reply, "v") > 0) {
    }
    sd_bus_message_exit_container(reply);
    sd_bus_message_exit_container(reply);
    ++count;
  }
  sd_bus_message_unref(reply);
  return {count, last};
}

inline bool mock_call(sd_bus* bus, const char* path, const char* interface, const char* member, const char* types, ...) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, "org.bluez", path, interface, member) < 0) return false;
  va_list ap;
  va_start(ap, types);
  int r = sd_bus_message_appendv(call, types, ap);
  va_end(ap);
  if (r >= 0) r = sd_bus_call(bus, call, 0, nullptr, nullptr);
  sd_bus_message_unref(call);
  return r >= 0;
}

// Like BlueZ, the mock's RegisterApplication reads the application's
// objects back from the caller before it answers (the newest connection on
// the bus is the peripheral's), and refuses one without a GATT service.
inline constexpr const char* REGISTER_APPLICATION_CODE = R"(
bus = dbus.SystemBus()
peer = None
for name in bus.list_names():
    if name.startswith(':') and name != bus.get_unique_name():
        if peer is None or tuple(map(int, name[1:].split('.'))) > tuple(map(int, peer[1:].split('.'))):
            peer = name
tree = bus.get_object(peer, args[0], introspect=False).GetManagedObjects(
    dbus_interface='org.freedesktop.DBus.ObjectManager', timeout=5)
services = 0
for interfaces in tree.values():
    if 'org.bluez.GattService1' in interfaces:
        services += 1
if services == 0:
    raise dbus.exceptions.DBusException('no GATT service', name='org.bluez.Error.InvalidArguments')
)";

// The adapter, with GATT and advertising managers that record their calls.
inline bool add_adapter(sd_bus* bus) {
  if (!mock_call(bus, "/", "org.bluez.Mock", "AddAdapter", "ss", "hci0", "tavik-test")) return false;
  struct Method {
    const char* interface;
    const char* name;
    const char* in;
    const char* code;
  };
  for (const Method& m : std::vector<Method>{
           {"org.bluez.GattManager1", "RegisterApplication", "oa{sv}", REGISTER_APPLICATION_CODE},
           {"org.bluez.LEAdvertisingManager1", "RegisterAdvertisement", "oa{sv}", ""},
           {"org.bluez.GattManager1", "UnregisterApplication", "o", ""},
           {"org.bluez.LEAdvertisingManager1", "UnregisterAdvertisement", "o", ""}}) {
    if (!mock_call(bus, "/org/bluez/hci0", "org.freedesktop.DBus.Mock", "AddMethod", "sssss", m.interface, m.name,
                   m.in, "", m.code)) {
      return false;
    }
  }
  return true;
}

}  // namespace tavik::sync::test
