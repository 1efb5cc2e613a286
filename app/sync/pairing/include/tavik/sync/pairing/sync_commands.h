#pragma once
// The bodies of the mobile-sync commands: opening and cancelling a pairing
// window, the sync status, unpairing and renaming a phone. Each answer is
// the JSON text the page receives; failures are AppErrors with the texts
// the page shows.
//
// The services name everything outside the identity and the pairing state:
// the sync server (reconcile, and closing an unpaired phone's connections),
// the Bluetooth peripheral's state text, the host address, the expiry of
// windows and the mDNS advertisement. Missing services mean "none here".
//
// Lock order: unpairing and renaming hold the pairing lock across the
// identity edit; the server is reconciled with it released.
//
// Thread contract: any thread but the UI thread (identity loads derive keys
// from the passphrase; reconciling may start or stop the listener).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/sync/discovery/pairing_advert.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/pairing/pairing_window.h"
#include "tavik/sync/server/sync_server.h"
#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {

// A renamed phone keeps at most this many characters of its new name.
inline constexpr std::size_t DEVICE_NAME_MAX_CHARS = 80;

struct SyncCommandServices {
  std::filesystem::path profile;
  vault::VaultState* vault = nullptr;
  PairingState* pairing = nullptr;
  // The wall clock of windows; none: the system's.
  const SyncClock* clock = nullptr;
  // Brings the sync listener in line and says whether it runs.
  std::function<SyncServeState()> reconcile;
  // Closes the connections a device authenticated on (before its inbox
  // goes).
  std::function<void(std::string_view)> close_device_connections;
  // The Bluetooth peripheral's state text; none: "unsupported".
  std::function<std::string()> bluetooth_state;
  // The host text for pairing; none: pairing_host_address.
  std::function<std::optional<std::string>()> host_address;
  // Starts the wait that expires the window just opened.
  std::function<void()> schedule_expiry;
  // Starts the mDNS advertisement of the open window; none: not advertised.
  std::function<AppResult<void>()> start_advert;
};

// {"qr_text","key_text","expires_unix"} of a new window. Config "Connect
// this computer to Wi-Fi or a network to pair a phone." without a host;
// the identity's error; when the listener cannot run the window is
// cancelled and the error names the taken port or the reason.
AppResult<std::string> sync_pairing_begin(const SyncCommandServices& services);
// Cancels the window and reconciles; always "null".
std::string sync_pairing_cancel(const SyncCommandServices& services);

AppResult<std::string> sync_status(const SyncCommandServices& services);
AppResult<std::string> sync_unpair(const SyncCommandServices& services, std::string_view device_id);
AppResult<std::string> sync_rename_device(const SyncCommandServices& services, std::string_view device_id,
                                          std::string_view name);

// The status of a loaded identity and the server's state (reads the hello
// times, gate sides and refusals without their locks; the pairing lock only
// to copy the window).
SyncStatus sync_status_body(const SyncCommandServices& services, const SyncIdentity& identity,
                            const SyncServeState& served, std::string bluetooth);

// Removes the phone from the identity, closes its connections and drops
// its nonces, hello time, gate side, refusals and staged inbox. An unknown
// id changes nothing and succeeds.
AppResult<void> unpair_device(const SyncCommandServices& services, std::string_view device_id);

// Advertises the open window over mDNS (nothing when none is open, or when
// it closed or changed while the advertisement started: that one is
// withdrawn at once). The identity's error, or Io "mDNS: ...".
AppResult<void> start_pairing_advert(PairingState& state, const std::filesystem::path& profile,
                                     vault::VaultState& vault, const AdvertOptions& options = {});

// The name a rename stores: trimmed of Unicode white space, cut to 80
// characters; none when that is empty or the phone's own name.
std::optional<std::string> renamed_display_name(std::string_view requested, std::string_view own_name);

}  // namespace tavik::sync
