/*
 * Sets up the link to paired phones in two stages and then keeps it in step with the vault.
 * wire_sync_link creates the shared parts and the vault's lock hooks; wire_sync_server later adds
 * the Bluetooth peripheral, the import worker and the server, and until then reconcile_server has
 * nothing to start. wire_desktop_tombstones stands apart: it hooks session deletion and uses none
 * of these parts.
 */
#include "sync_wiring.h"

#include "sync_import_wiring.h"
#include "tavik/base/log.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/session_deletion.h"
#include "tavik/sync/discovery/bluez_peripheral.h"
#include "tavik/sync/discovery/pairing_host.h"
#include "tavik/sync/exchange/exchange_hooks.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/import/import_readiness.h"
#include "tavik/sync/import/library_links.h"
#include "tavik/sync/inbox/library_origin.h"
#include "tavik/sync/inbox/tombstones.h"
#include "tavik/sync/pairing/sync_commands.h"
#include "tavik/sync/sync_clock.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {

sync::SyncServeState SyncLinkParts::reconcile_server() {
  if (peripheral && vault) {
    if (vault::vault_is_unlocked(*vault)) {
      sync::start_ble_peripheral(*peripheral, profile, *vault);
    } else {
      sync::stop_ble_peripheral(*peripheral);
    }
  }
  // What a phone uploaded and an import did not finish (the last run was
  // killed) goes on as soon as the vault opens, not at the phone's next
  // hello.
  if (import_worker && vault && vault::vault_is_unlocked(*vault)) import_worker->resume();
  if (server) return server->reconcile();
  return sync::SyncServeState{.listening = false, .reason = "no sync server", .port_taken = false, .turned_away = {}};
}

namespace {

// BlueZ's peripheral, handing out the host pairing gives.
std::shared_ptr<sync::PeripheralHandle> bluez_peripheral_handle(std::function<std::optional<std::string>()> host) {
  sync::PeripheralOptions options;
  options.open_platform = [] { return sync::open_bluez_peripheral(); };
  options.adapter_state = [] { return sync::bluez_adapter_state(); };
  options.host_address = host ? std::move(host) : [] { return sync::pairing_host_address(); };
  return std::make_shared<sync::PeripheralHandle>(std::move(options));
}

}  // namespace

// The vault pointer is used during this call only. The lock hooks capture the pairing state, not
// the parts, so a vault that the parts own does not in turn keep the parts alive.
std::shared_ptr<SyncLinkParts> wire_sync_link(vault::VaultState* vault, std::function<void()> reconcile_sync_server,
                                              const sync::SyncClock* clock) {
  auto parts = std::make_shared<SyncLinkParts>();
  parts->clock = clock;
  parts->expiry = std::make_unique<sync::PairingExpiry>(
      *parts->pairing, clock != nullptr ? *clock : sync::system_sync_clock(), std::move(reconcile_sync_server));
  if (vault != nullptr) {
    // A locked vault shows no pairing code and serves no identity.
    vault->add_lock_hook([pairing = parts->pairing] { sync::cancel_pairing(*pairing); });
    vault->add_lock_hook([] { sync::invalidate_identity_cache(); });
  }
  return parts;
}

void wire_sync_server(SyncLinkParts& parts, SyncServerWiring wiring) {
  if (!wiring.state || !wiring.vault) return;
  sync::SyncServerServices services;
  services.profile = wiring.state->profile_dir();
  // The server gets raw pointers to the vault and the pairing state. They stay valid because the
  // parts own both and declare them before the server, so the server is destroyed first; moving
  // the shared pointer further down leaves the vault at the same address.
  services.vault = wiring.vault.get();
  services.pairing = parts.pairing.get();
  services.emit = std::move(wiring.emit);
  services.spawn_blocking = std::move(wiring.spawn_blocking);
  services.routes.sessions_folder = foundation::sessions_path(services.profile);
  services.clock = parts.clock;
  services.port = wiring.port;
  parts.profile = services.profile;
  // host_address is copied at this point, so another host has to be set before this call; it has
  // no effect on a peripheral passed in.
  parts.peripheral = wiring.peripheral ? std::move(wiring.peripheral) : bluez_peripheral_handle(parts.host_address);
  parts.bluetooth_state = [peripheral = parts.peripheral] { return sync::ble_peripheral_state(*peripheral); };
  // The emit function was moved into services above, so the copy is taken from there and not from
  // wiring.emit.
  const SyncImportWiring imports{
      .state = wiring.state,
      .vault = wiring.vault,
      .finalize = wiring.finalize,
      .emit = services.emit,
      .builtin = wiring.builtin,
      .notify_phone = [peripheral = parts.peripheral](std::string_view device) {
        sync::notify_phone(*peripheral, device);
      }};
  // The worker has to exist before the hooks are filled, and the hooks have to be filled before
  // services is moved into the server.
  parts.import_worker = make_sync_import_worker(imports);
  if (parts.import_worker) wire_import_hooks(services.routes, *parts.import_worker, imports);
  sync::HelloContext import_side;
  import_side.import_phone_audio = sync::rehome_imported_session;
  import_side.restage_session = [](const std::filesystem::path& inbox_root, std::string_view device,
                                   std::string_view session, const sync::IdentityX25519Secret& opening)
      -> std::optional<std::vector<std::string>> {
    auto missing = sync::missing_audio_files(
        {.inbox_root = inbox_root, .device_id = std::string(device), .session = std::string(session), .opening = opening});
    if (!missing) return std::nullopt;
    return std::move(*missing);
  };
  sync::install_exchange_hooks(services.routes, services.profile, *wiring.vault, import_side);
  // The vault moves to the parts after its last use through wiring and before start_advert copies
  // parts.vault, which would otherwise still be null.
  parts.vault = std::move(wiring.vault);
  parts.server = std::make_unique<sync::SyncServerHandle>(std::move(services));
  // The window's mDNS announcement; without a daemon it is logged and
  // pairing by code goes on.
  parts.start_advert = [pairing = parts.pairing, vault = parts.vault, profile = wiring.state->profile_dir()] {
    return sync::start_pairing_advert(*pairing, profile, *vault);
  };
}

void wire_desktop_tombstones(std::shared_ptr<foundation::AppState> state, std::shared_ptr<vault::VaultState> vault) {
  // The work is split in two: this outer function reads the origin, and the function it returns
  // writes the tombstone without needing the folder.
  library::set_session_deletion_hook([state, vault](const std::filesystem::path& folder,
                                                    std::string_view session_id) -> std::function<void()> {
    // The origin is read while the folder still stands; a session that
    // names no phone leaves no tombstone.
    auto origin = sync::read_manifest_origin(folder);
    if (!origin || origin->device.empty()) return {};
    // With origin session "p1" and library id "s9" the tombstone gets p1 and s9; with an empty
    // origin session it gets s9 for both.
    std::string phone_session = origin->session.empty() ? std::string(session_id) : origin->session;
    return [state, vault, phone_session = std::move(phone_session), library_session = std::string(session_id),
            device = std::move(origin->device)] {
      const std::filesystem::path& profile = state->profile_dir();
      auto identity = sync::load_sync_identity(profile, *vault);
      auto key = identity ? sync::signing_key(*identity)
                          : std::expected<sync::SigningKey, std::string>(
                                std::unexpected(foundation::display_app_error(identity.error())));
      // A failed identity load was turned into a key error, so this single check covers both, and
      // past it identity is known to hold a value.
      if (!key) {
        TAVIK_LOG_WARN("commands::session", "sync: no tombstone for {}: {}", phone_session, key.error());
        return;
      }
      (void)sync::write_desktop_tombstone(sync::inbox_root(profile), phone_session, library_session, device,
                                          identity->device_id, *key);
    };
  });
}

}  // namespace tavik::shell
