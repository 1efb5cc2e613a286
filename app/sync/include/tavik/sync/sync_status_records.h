#pragma once
// The state of mobile sync and pairing as the page receives it: this
// desktop's identity, its paired devices, the open pairing window, where
// the sync server listens and the uploads the inbox refused. Written
// compact with every member present: an absent value is null, an empty
// list [].
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/sync/nonce_records.h"
#include "tavik/sync/pairing_window_records.h"
#include "tavik/sync/refusal.h"
#include "tavik/sync/sync_records.h"

namespace tavik::sync {

// The TCP port of the sync server.
inline constexpr std::uint16_t SYNC_PORT = 7845;
// This desktop has no Bluetooth pairing path.
inline constexpr std::string_view BLUETOOTH_UNSUPPORTED = "unsupported";
// The platform this desktop reports to the page.
inline constexpr std::string_view DESKTOP_PLATFORM = "linux";

struct PairedDeviceRow {
  std::string device_id;
  std::string name;        // the user's name for the device, else its own
  std::string phone_name;  // the name the device gave itself when pairing
  std::string platform;    // as the device reported it
  std::int64_t paired_at_unix = 0;                 // unix seconds
  std::optional<std::int64_t> last_hello_unix;     // unix seconds; none: never
  std::optional<GateSide> out_of_date;             // "desktop" or "phone"; none: neither
  // Why the replay guard refuses it until it is paired again; none: it does not.
  std::optional<PairAgainReason> pair_again;
  bool operator==(const PairedDeviceRow&) const = default;
};

// One upload the inbox refused.
struct RefusalNotice {
  std::string session;
  std::string device_id;
  RefusalReason reason = RefusalReason::Sealed;
  bool operator==(const RefusalNotice&) const = default;
};

// Connections the sync server turned away lately while the pairing window
// is open: how many over the last minute (or so far), and from how many
// addresses (IPv6 ones by their /64).
struct PairingTurnedAway {
  std::uint64_t connections = 0;
  std::uint64_t addresses = 0;
  bool operator==(const PairingTurnedAway&) const = default;
};

struct SyncStatus {
  std::string device_id;     // this desktop's sync device id
  std::string machine_name;  // the host name, or "unknown-machine"
  std::vector<PairedDeviceRow> paired;
  std::optional<PairingWindowView> window;  // none: no window open
  std::optional<std::string> host;          // address offered to phones; none: no address
  std::uint16_t port = SYNC_PORT;
  bool listening = false;
  std::string bluetooth = std::string(BLUETOOTH_UNSUPPORTED);
  std::vector<RefusalNotice> refused;
  std::string platform = std::string(DESKTOP_PLATFORM);
  // None: none lately, or no window open.
  std::optional<PairingTurnedAway> turned_away;
  bool operator==(const SyncStatus&) const = default;
};

const json::Record<PairedDeviceRow>& json_record(json::Tag<PairedDeviceRow>);
const json::Record<RefusalNotice>& json_record(json::Tag<RefusalNotice>);
const json::Record<PairingTurnedAway>& json_record(json::Tag<PairingTurnedAway>);
const json::Record<SyncStatus>& json_record(json::Tag<SyncStatus>);

json::Result<std::string> serialize_sync_status(const SyncStatus& status);

}  // namespace tavik::sync
