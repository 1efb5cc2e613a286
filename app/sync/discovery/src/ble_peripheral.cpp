/*
 * Keeps a Bluetooth service published for paired phones with a usable key, so that a phone can ask
 * where this machine is on the network. start_ble_peripheral compares the stored pairings with
 * what is running, then opens, extends, refreshes or tears down to match, so it can be called
 * repeatedly. Each service's BleServiceState is owned by the handle and reached from the
 * platform's callbacks through weak pointers. The handle's mutex guards what is running, and
 * teardown happens under it.
 */
#include "tavik/sync/discovery/ble_peripheral.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "log_targets.h"
#include "tavik/base/base64.h"
#include "tavik/base/log.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {

namespace {

// The phone's 32-byte payload key, or none when it has no usable one.
std::optional<crypto::Key32> payload_key(const PairedPhone& phone) {
  auto bytes = base::base64_decode(phone.pairing_key_b64.reveal());
  if (!bytes || bytes->size() != crypto::Key32::SIZE) {
    // Bytes of the wrong length may still be key material, so they are wiped before the vector
    // frees them.
    if (bytes) crypto::secure_zero(bytes->data(), bytes->size());
    return std::nullopt;
  }
  crypto::Key32 key(std::span<const std::uint8_t, 32>(bytes->data(), 32));
  crypto::secure_zero(bytes->data(), bytes->size());
  return key;
}

GattServiceDefinition definition_for(const PairedPhone& phone, const crypto::Key32& key,
                         const std::shared_ptr<BleServiceState>& state) {
  GattServiceDefinition definition;
  definition.service_uuid = phone.service_uuid;
  definition.wake_uuid = phone.wake_uuid;
  definition.address_uuid = phone.address_uuid;
  // Derived from the key rather than stored, so whoever holds the same key computes the same UUID.
  definition.challenge_uuid = derive_challenge_uuid(key);
  // The callbacks hold the state only weakly: a withdrawn service answers
  // nothing even if the platform delivers one more call.
  std::weak_ptr<BleServiceState> weak = state;
  definition.on_challenge = [weak](std::span<const std::uint8_t> central, std::span<const std::uint8_t> value, BleTime now) {
    auto held = weak.lock();
    // Refused reaches a BlueZ central as a NotPermitted error; a read without state gives an empty
    // value instead.
    return held ? accept_ble_challenge(*held, central, value, now) : ChallengeOutcome::Refused;
  };
  definition.on_read = [weak](std::span<const std::uint8_t> central,
                        BleTime now) -> std::optional<std::vector<std::uint8_t>> {
    auto held = weak.lock();
    if (!held) return std::nullopt;
    return read_ble_address(*held, central, now);
  };
  return definition;
}

}  // namespace

// The unsupported flag wins; text is then ignored.
std::string PeripheralError::shown() const {
  if (unsupported) return "bluetooth peripheral not supported on this platform";
  return fmt::format("bluetooth: {}", text);
}

PeripheralHandle::PeripheralHandle(PeripheralOptions options) : m_options(std::move(options)) {}

// Resetting m_running destroys the peripheral, and the BlueZ one joins its bus thread there.
// Service callbacks must therefore not take this mutex, or the join would never return.
PeripheralHandle::~PeripheralHandle() {
  std::lock_guard lock(m_mutex);
  m_running.reset();
}

BleTime PeripheralHandle::now() const { return m_options.now ? m_options.now() : std::chrono::steady_clock::now(); }

bool PeripheralHandle::running() const {
  std::lock_guard lock(m_mutex);
  return m_running.has_value();
}

std::vector<std::string> PeripheralHandle::served_devices() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  if (m_running) {
    for (const auto& [device, service] : m_running->services) out.push_back(device);
  }
  return out;
}

void start_ble_peripheral(PeripheralHandle& handle, const std::filesystem::path& profile, vault::VaultState& vault) {
  auto identity = load_sync_identity(profile, vault);
  // Without a readable identity nothing is touched: services already running stay up.
  if (!identity) return;
  std::lock_guard lock(handle.m_mutex);
  if (identity->paired.empty()) {
    const bool was_running = handle.m_running.has_value();
    handle.m_running.reset();
    if (was_running) TAVIK_LOG_INFO(log_target::PERIPHERAL, "sync: bluetooth stopped, no phone paired");
    return;
  }
  auto host = handle.m_options.host_address ? handle.m_options.host_address() : std::nullopt;
  // Having no address leaves running services as they are, with the address they were last given.
  if (!host) {
    TAVIK_LOG_INFO(log_target::PERIPHERAL, "sync: no network address to hand a phone over bluetooth");
    return;
  }
  if (handle.m_running) {
    // Only published services are checked, by device id and service UUID. With A and B published,
    // pairings A, B and C still match and C is added below; A alone does not match, so everything
    // is torn down and A is published afresh.
    const bool all_matched = std::ranges::all_of(handle.m_running->services, [&](const auto& entry) {
      return std::ranges::any_of(identity->paired, [&](const PairedPhone& phone) {
        return phone.device_id == entry.first && phone.service_uuid == entry.second.service_uuid;
      });
    });
    if (!all_matched) {
      handle.m_running.reset();
      TAVIK_LOG_INFO(log_target::PERIPHERAL, "sync: bluetooth restarted for a changed pairing");
    }
  }
  if (!handle.m_running) {
    // Here the platform is asked for a peripheral; without BlueZ or a
    // powered adapter the phones keep the network, and the reason is said
    // once rather than at every reconciliation.
    auto opened = handle.m_options.open_platform
                      ? handle.m_options.open_platform()
                      : std::expected<std::unique_ptr<BlePeripheral>, std::string>(std::unexpected("no platform"));
    // A null peripheral inside a successful result counts as a missing platform too.
    if (!opened || !*opened) {
      const std::string reason = opened ? std::string("no platform") : opened.error();
      if (reason != handle.m_last_absence) {
        TAVIK_LOG_INFO(log_target::PERIPHERAL,
                       "sync: no bluetooth peripheral here; phones reach this machine over the LAN ({})", reason);
        handle.m_last_absence = reason;
      }
      return;
    }
    // Forgetting the reason lets the same one be logged again if opening fails later.
    handle.m_last_absence.clear();
    handle.m_running.emplace();
    handle.m_running->peripheral = std::move(*opened);
  }
  auto& running = *handle.m_running;
  const BleTime now = handle.now();
  for (const PairedPhone& phone : identity->paired) {
    // A phone already published keeps its service and state; just the address in its records is
    // renewed.
    if (auto known = running.services.find(phone.device_id); known != running.services.end()) {
      refresh_ble_address(*known->second.state, *host, SYNC_PORT, now);
      continue;
    }
    auto key = payload_key(phone);
    if (!key) {
      TAVIK_LOG_WARN(log_target::PERIPHERAL, "sync: {} has no pairing key; no bluetooth for it", phone.device_id);
      continue;
    }
    auto state = std::make_shared<BleServiceState>(*key, *host, SYNC_PORT);
    // On failure the only strong reference to state ends with this iteration, and the phone stays
    // out of services, so the next call tries it again.
    if (auto published = running.peripheral->publish(definition_for(phone, *key, state)); !published) {
      TAVIK_LOG_WARN(log_target::PERIPHERAL, "sync: bluetooth service for {}: {}", phone.device_id,
                     published.error().shown());
      continue;
    }
    // From here the map's shared_ptr keeps the callbacks answering, and dropping the entry ends
    // that.
    running.services.emplace(phone.device_id, PeripheralHandle::Service{phone.service_uuid, std::move(state)});
  }
}

void stop_ble_peripheral(PeripheralHandle& handle) {
  std::lock_guard lock(handle.m_mutex);
  const bool was_running = handle.m_running.has_value();
  handle.m_running.reset();
  if (was_running) TAVIK_LOG_INFO(log_target::PERIPHERAL, "sync: bluetooth stopped");
}

void notify_phone(PeripheralHandle& handle, std::string_view device_id) {
  std::lock_guard lock(handle.m_mutex);
  if (handle.m_running && handle.m_running->services.contains(device_id)) {
    TAVIK_LOG_INFO(log_target::PERIPHERAL, "sync: {} is not listening; it collects at its next hello", device_id);
  }
}

std::string ble_peripheral_state(PeripheralHandle& handle) {
  // The adapter is asked outside the handle's lock: it is a bus round trip.
  return handle.m_options.adapter_state ? handle.m_options.adapter_state() : std::string(BLUETOOTH_UNSUPPORTED);
}

}  // namespace tavik::sync
