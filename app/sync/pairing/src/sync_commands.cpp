#include "tavik/sync/pairing/sync_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/library/unicode_text.h"
#include "tavik/sync/discovery/pairing_host.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/inbox/device_inbox.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/server/hello_times.h"
#include "tavik/sync/server/version_gate.h"
#include "tavik/sync/sync_clock.h"
#include "tavik/sync/sync_port.h"

namespace tavik::sync {

namespace {

constexpr const char* APP_TARGET = "tavik_app";

const SyncClock& clock_of(const SyncCommandServices& services) {
  return services.clock != nullptr ? *services.clock : system_sync_clock();
}

SyncServeState reconcile(const SyncCommandServices& services) {
  if (services.reconcile) return services.reconcile();
  return {.listening = false, .reason = "no sync server", .port_taken = false, .turned_away = {}};
}

std::string bluetooth_state(const SyncCommandServices& services) {
  return services.bluetooth_state ? services.bluetooth_state() : std::string(BLUETOOTH_UNSUPPORTED);
}

std::optional<std::string> host_address(const SyncCommandServices& services) {
  return services.host_address ? services.host_address() : pairing_host_address();
}

AppResult<std::string> status_text(const SyncStatus& status) {
  auto text = serialize_sync_status(status);
  if (!text) return std::unexpected(AppError::io("sync status: " + text.error().to_string()));
  return std::move(*text);
}

std::vector<std::string> device_ids(const SyncIdentity& identity) {
  std::vector<std::string> ids;
  ids.reserve(identity.paired.size());
  for (const auto& phone : identity.paired) ids.push_back(phone.device_id);
  return ids;
}

AppResult<std::string> status_of_fresh_identity(const SyncCommandServices& services, const SyncServeState& served) {
  std::string bluetooth = bluetooth_state(services);
  auto identity = load_sync_identity(services.profile, *services.vault);
  if (!identity) return std::unexpected(identity.error());
  return status_text(sync_status_body(services, *identity, served, std::move(bluetooth)));
}

}  // namespace

AppResult<std::string> sync_pairing_begin(const SyncCommandServices& services) {
  auto host = host_address(services);
  if (!host) return std::unexpected(AppError::config("Connect this computer to Wi-Fi or a network to pair a phone."));
  auto qr = pairing_begin(*services.pairing, services.profile, *services.vault, *host, clock_of(services).now_unix());
  if (!qr) return std::unexpected(qr.error());
  const SyncServeState served = reconcile(services);
  if (!served.listening) {
    cancel_pairing(*services.pairing);
    // Only a taken port is the port's fault; any other reason is named,
    // so the user is not sent looking for a program that is not there.
    if (served.port_taken) {
      // The phone reaches this computer on that one port: freeing it is the
      // way on, and the holder is often a copy of Tavik of another user.
      return std::unexpected(AppError::config(
          fmt::format("Port {} is in use by another program, so pairing can't start. Quit that program (it may be "
                      "Tavik running for another user of this computer), then choose Pair a device again.",
                      sync_port())));
    }
    return std::unexpected(AppError::config(fmt::format("Pairing can't start: {}.", served.reason)));
  }
  if (services.start_advert) {
    if (auto advertised = services.start_advert(); !advertised) {
      TAVIK_LOG_WARN(APP_TARGET, "sync: pairing key not advertised: {}", advertised.error().text());
    }
  }
  if (services.schedule_expiry) services.schedule_expiry();
  auto text = serialize_pairing_window(*qr);
  if (!text) return std::unexpected(AppError::io("pairing window: " + text.error().to_string()));
  return std::move(*text);
}

std::string sync_pairing_cancel(const SyncCommandServices& services) {
  cancel_pairing(*services.pairing);
  (void)reconcile(services);
  return "null";
}

SyncStatus sync_status_body(const SyncCommandServices& services, const SyncIdentity& identity,
                            const SyncServeState& served, std::string bluetooth) {
  const HelloTimes hellos = read_hellos(hellos_path(services.profile));
  const GateSides gates = read_gate_file(gate_path(services.profile));
  const auto pair_again = phones_to_pair_again(services.profile, identity, clock_of(services));
  SyncStatus status;
  status.device_id = identity.device_id;
  status.machine_name = machine_host_name();
  for (const auto& phone : identity.paired) {
    PairedDeviceRow row;
    row.device_id = phone.device_id;
    row.name = phone.display_name.value_or(phone.name);
    row.phone_name = phone.name;
    row.platform = phone.platform;
    row.paired_at_unix = phone.paired_at_unix;
    if (auto hello = hellos.find(phone.device_id); hello != hellos.end()) row.last_hello_unix = hello->second;
    if (auto gate = gates.find(phone.device_id); gate != gates.end()) row.out_of_date = gate->second;
    if (auto refused = pair_again.find(phone.device_id); refused != pair_again.end()) row.pair_again = refused->second;
    status.paired.push_back(std::move(row));
  }
  const std::int64_t now = clock_of(services).now_unix();
  {
    auto access = services.pairing->lock();
    if (access.phase == PairingPhase::Open && now < access.window->expires_unix) status.window = access.window->qr;
  }
  status.host = host_address(services);
  for (auto& [session, refusal] : list_refusals(inbox_root(services.profile))) {
    if (!is_session_id(session)) continue;
    status.refused.push_back({.session = session, .device_id = refusal.device_id, .reason = refusal.reason});
  }
  std::stable_sort(status.refused.begin(), status.refused.end(),
                   [](const RefusalNotice& a, const RefusalNotice& b) { return a.session < b.session; });
  status.port = sync_port();
  status.listening = served.listening;
  // Why a phone being paired may wait: said while the window shows.
  if (status.window) status.turned_away = served.turned_away;
  status.bluetooth = std::move(bluetooth);
  status.platform = std::string(DESKTOP_PLATFORM);
  return status;
}

AppResult<std::string> sync_status(const SyncCommandServices& services) {
  return status_of_fresh_identity(services, reconcile(services));
}

AppResult<void> unpair_device(const SyncCommandServices& services, std::string_view device_id) {
  auto access = services.pairing->lock();
  auto identity = load_sync_identity(services.profile, *services.vault);
  if (!identity) return std::unexpected(identity.error());
  const auto phone = std::find_if(identity->paired.begin(), identity->paired.end(),
                                  [&](const PairedPhone& paired) { return paired.device_id == device_id; });
  if (phone == identity->paired.end()) return {};
  identity->paired.erase(phone);
  if (auto saved = save_sync_identity(services.profile, *services.vault, *identity); !saved) {
    return std::unexpected(saved.error());
  }
  // The saved identity no longer verifies the phone; what it still holds
  // open is closed before its staged files go, so no upload of it lands
  // after the removal.
  if (services.close_device_connections) services.close_device_connections(device_id);
  const std::vector<std::string> keep = device_ids(*identity);
  prune_device_nonces(services.profile, *services.vault, keep, clock_of(services));
  prune_hellos(services.profile, keep);
  forget_gate_sides(services.profile, keep);
  const std::filesystem::path inbox = inbox_root(services.profile);
  clear_refusals(inbox, device_id);
  if (auto removed = remove_device_inbox(inbox, device_id); !removed) {
    TAVIK_LOG_WARN(log_target::SYNC, "sync: staged files of {} not dropped: {}", device_id,
                   inbox_error_name(removed.error()));
  }
  TAVIK_LOG_INFO(log_target::SYNC, "sync: unpaired {}", device_id);
  return {};
}

AppResult<std::string> sync_unpair(const SyncCommandServices& services, std::string_view device_id) {
  if (auto unpaired = unpair_device(services, device_id); !unpaired) return std::unexpected(unpaired.error());
  return status_of_fresh_identity(services, reconcile(services));
}

std::optional<std::string> renamed_display_name(std::string_view requested, std::string_view own_name) {
  const std::string_view name = library::first_chars(library::trim_white(requested), DEVICE_NAME_MAX_CHARS);
  if (name.empty() || name == own_name) return std::nullopt;
  return std::string(name);
}

AppResult<std::string> sync_rename_device(const SyncCommandServices& services, std::string_view device_id,
                                          std::string_view name) {
  const SyncServeState served = reconcile(services);
  std::string bluetooth = bluetooth_state(services);
  std::optional<SyncIdentity> saved;
  {
    auto access = services.pairing->lock();
    auto identity = load_sync_identity(services.profile, *services.vault);
    if (!identity) return std::unexpected(identity.error());
    const auto phone = std::find_if(identity->paired.begin(), identity->paired.end(),
                                    [&](const PairedPhone& paired) { return paired.device_id == device_id; });
    if (phone == identity->paired.end()) {
      return std::unexpected(AppError::config("That phone is no longer paired with this computer."));
    }
    phone->display_name = renamed_display_name(name, phone->name);
    if (auto written = save_sync_identity(services.profile, *services.vault, *identity); !written) {
      return std::unexpected(written.error());
    }
    saved = std::move(*identity);
  }
  return status_text(sync_status_body(services, *saved, served, std::move(bluetooth)));
}

}  // namespace tavik::sync
