#pragma once
// The Bluetooth LE peripheral that hands paired phones this desktop's
// address: one GATT service per paired phone with a usable payload key
// (ble_service.h holds what a service does). The sync server's
// reconciliation starts it while the vault is open and stops it when the
// vault locks; whether phones are paired is settled inside the start.
//
// A running peripheral comes from the platform (BlueZ over the system bus,
// bluez_peripheral.h). No BlueZ or no powered adapter is logged and leaves
// the handle empty: phones then reach the machine over the network only.
//
//   PeripheralHandle handle({.open_platform = open_bluez_peripheral, ...});
//   start_ble_peripheral(handle, profile, vault);  // after every reconcile while unlocked
//   stop_ble_peripheral(handle);                    // when the vault locks
//
// Thread contract: start, stop and notify run on the reconciliation's and
// the command threads and are serialised by the handle's lock; the
// services' callbacks run on the platform's thread and take only their
// service's lock (the handle's lock comes first when both are held).

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/sync/discovery/ble_service.h"

namespace tavik::vault {
class VaultState;
}

namespace tavik::sync {

// The Bluetooth state the sync status shows.
inline constexpr std::string_view BLUETOOTH_ON = "on";
inline constexpr std::string_view BLUETOOTH_OFF = "off";

struct PeripheralError {
  bool unsupported = false;  // true: "bluetooth peripheral not supported on this platform"
  std::string text;          // otherwise the platform's text, shown as "bluetooth: {}"
  std::string shown() const;
};

// What the platform publishes for one phone, with the two callbacks its
// characteristics call (with the platform's identifier of the central and
// the monotonic time).
struct GattServiceDefinition {
  std::string service_uuid;
  std::string wake_uuid;
  std::string address_uuid;
  std::string challenge_uuid;
  std::function<ChallengeOutcome(std::span<const std::uint8_t> central, std::span<const std::uint8_t> value, BleTime)>
      on_challenge;
  std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t> central, BleTime)> on_read;
};

// A running peripheral; destroying it withdraws every service it published.
class BlePeripheral {
 public:
  virtual ~BlePeripheral() = default;
  virtual std::expected<void, PeripheralError> publish(const GattServiceDefinition& definition) = 0;
};

struct PeripheralOptions {
  // A running peripheral, or why none can run here.
  std::function<std::expected<std::unique_ptr<BlePeripheral>, std::string>()> open_platform;
  // "on", "off" or "unsupported", as the adapter is now.
  std::function<std::string()> adapter_state;
  // The host pairing hands out (pairing_host_address); none: no network.
  std::function<std::optional<std::string>()> host_address;
  // The monotonic clock; none: steady_clock.
  std::function<BleTime()> now;
};

class PeripheralHandle {
 public:
  explicit PeripheralHandle(PeripheralOptions options);
  ~PeripheralHandle();
  PeripheralHandle(const PeripheralHandle&) = delete;
  PeripheralHandle& operator=(const PeripheralHandle&) = delete;

  // Whether a peripheral runs, and the device ids it serves (tests, status).
  bool running() const;
  std::vector<std::string> served_devices() const;

 private:
  friend void start_ble_peripheral(PeripheralHandle&, const std::filesystem::path&, vault::VaultState&);
  friend void stop_ble_peripheral(PeripheralHandle&);
  friend void notify_phone(PeripheralHandle&, std::string_view);
  friend std::string ble_peripheral_state(PeripheralHandle&);

  struct Service {
    std::string service_uuid;
    std::shared_ptr<BleServiceState> state;
  };
  struct Running {
    std::unique_ptr<BlePeripheral> peripheral;
    std::map<std::string, Service, std::less<>> services;  // by the phone's device id
  };

  BleTime now() const;

  PeripheralOptions m_options;
  mutable std::mutex m_mutex;
  std::optional<Running> m_running;
  // The last reason no peripheral could run, so a poll does not repeat it.
  std::string m_last_absence;
};

void start_ble_peripheral(PeripheralHandle& handle, const std::filesystem::path& profile, vault::VaultState& vault);
void stop_ble_peripheral(PeripheralHandle& handle);
void notify_phone(PeripheralHandle& handle, std::string_view device_id);
// "on", "off" or "unsupported" as the adapter is.
std::string ble_peripheral_state(PeripheralHandle& handle);

}  // namespace tavik::sync
