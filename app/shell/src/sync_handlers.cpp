/*
 * Puts the pairing and device commands of sync on the dispatcher. Each call passes through
 * with_services, which locks the shared link parts, builds a fresh set of services from them, runs
 * the command's body and wraps its JSON text. If the profile, the vault or the server is not
 * there, the call gets an error and the body does not run.
 */
#include "sync_handlers.h"

#include "tavik/foundation/app_state.h"
#include "tavik/sync/pairing/sync_commands.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {

namespace {

// The parts are held weakly, so registered commands do not keep them alive once their owner lets
// go; the state is shared.
struct SyncHost {
  std::shared_ptr<foundation::AppState> state;
  std::weak_ptr<SyncLinkParts> parts;
};

// The services of one call; none when the profile or the vault is missing
// or the application is going.
std::optional<sync::SyncCommandServices> services_of(const SyncHost& host, std::shared_ptr<SyncLinkParts>& held) {
  // The services carry raw pointers into the parts. Handing the lock to the caller keeps those
  // pointers valid after this function returns.
  held = host.parts.lock();
  if (!host.state || !held || !held->vault || !held->server) return std::nullopt;
  sync::SyncCommandServices services;
  services.profile = host.state->profile_dir();
  services.vault = held->vault.get();
  services.pairing = held->pairing.get();
  services.clock = held->clock;
  SyncLinkParts* parts = held.get();
  // The callbacks capture the raw pointer, so they may be called only while `held` lives, not
  // stored beyond the call.
  services.reconcile = [parts] { return parts->reconcile_server(); };
  services.close_device_connections = [parts](std::string_view device_id) {
    parts->server->close_device_connections(device_id);
  };
  services.schedule_expiry = [parts] {
    // Without an expiry object the request to schedule does nothing.
    if (parts->expiry) parts->expiry->schedule();
  };
  services.host_address = parts->host_address;
  services.start_advert = parts->start_advert;
  services.bluetooth_state = parts->bluetooth_state;
  return services;
}

template <class Body>
CommandHandler with_services(std::shared_ptr<const SyncHost> host, Body body) {
  return [host = std::move(host), body = std::move(body)](CommandContext& ctx) -> CommandResult {
    // Declared before the services so that it is destroyed after them.
    std::shared_ptr<SyncLinkParts> held;
    auto services = services_of(*host, held);
    if (!services) return std::unexpected(CommandError::text("the profile is not available"));
    auto answer = body(*services, ctx.args);
    if (!answer) return std::unexpected(CommandError(std::move(answer.error())));
    // The bodies return finished JSON, which is passed on without being parsed again.
    return JsonText{std::move(*answer)};
  };
}

}  // namespace

void register_sync_commands(Dispatcher& dispatcher, std::shared_ptr<foundation::AppState> state,
                            std::shared_ptr<SyncLinkParts> parts) {
  // The shared pointer turns into the weak one here, so registration adds no lasting owner of the
  // parts.
  auto host = std::make_shared<const SyncHost>(SyncHost{std::move(state), parts});
  using S = const sync::SyncCommandServices&;
  using A = const CommandArgs&;
  dispatcher.register_handler("sync_pairing_begin",
                              with_services(host, [](S services, A) { return sync::sync_pairing_begin(services); }));
  dispatcher.register_handler("sync_pairing_cancel", with_services(host, [](S services, A) {
                                // Wrapped in a result type so that with_services can test and
                                // unwrap it like the other answers.
                                return sync::AppResult<std::string>(sync::sync_pairing_cancel(services));
                              }));
  dispatcher.register_handler("sync_status",
                              with_services(host, [](S services, A) { return sync::sync_status(services); }));
  dispatcher.register_handler("sync_unpair", with_services(host, [](S services, A args) {
                                return sync::sync_unpair(services, args.string("deviceId"));
                              }));
  dispatcher.register_handler("sync_rename_device", with_services(host, [](S services, A args) {
                                return sync::sync_rename_device(services, args.string("deviceId"), args.string("name"));
                              }));
}

}  // namespace tavik::shell
