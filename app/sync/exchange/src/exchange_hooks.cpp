/*
 * Connects the server's two exchange hooks to this library by binding the profile, the vault and
 * the sessions folder into closures. The hello hook gathers keys, time and voices record into a
 * HelloContext, runs build_hello_reply on it and translates the outcome into the route's own reply
 * type. The artifact hook needs no identity and goes straight to read_artifact. No state is kept
 * between requests beyond what the closures captured.
 */
#include "tavik/sync/exchange/exchange_hooks.h"

#include <chrono>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/foundation/app_error.h"
#include "tavik/sync/exchange/artifacts.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/merge/voices_record.h"
#include "tavik/vault/vault_state.h"

namespace tavik::sync {

namespace {

// `keys` must stay alive until the bytes are made, since voices_record_bytes works on a reference
// into it. An empty slot gives no record, and the caller goes on without one.
std::optional<std::string> held_voices_record(vault::VaultState& vault) {
  auto keys = vault.lock_keys();
  if (!keys.slot) return std::nullopt;
  return voices_record_bytes(*keys.slot);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::expected<HelloReply, HelloReplyFailure> answer_hello(const std::filesystem::path& profile,
                                                          vault::VaultState& vault, const HelloContext& import_side,
                                                          const std::filesystem::path& sessions_folder,
                                                          const HelloReplyRequest& request) {
  // The identity and both keys are obtained before build_hello_reply, which applies tombstones and
  // writes claims; a record that cannot be decoded thus ends the hello before any of that happens.
  auto identity = load_sync_identity(profile, vault);
  if (!identity) {
    TAVIK_LOG_WARN(log_target::EXCHANGE, "sync: hello from {} not answered: {}", request.device_id,
                   foundation::display_app_error(identity.error()));
    return std::unexpected(HelloReplyFailure::Unserialisable);
  }
  auto signing = signing_key(*identity);
  auto opening = identity_x25519_secret(*identity);
  if (!signing || !opening) {
    TAVIK_LOG_WARN(log_target::EXCHANGE, "sync: hello from {} not answered: {}", request.device_id,
                   signing ? opening.error() : signing.error());
    return std::unexpected(HelloReplyFailure::Unserialisable);
  }
  HelloContext context;
  context.inbox_root = inbox_root(profile);
  context.sessions_folder = sessions_folder;
  context.device_id = request.device_id;
  context.phone_public_key_b64 = request.phone_ed25519_pub_b64;
  context.signing = std::move(*signing);
  context.opening = std::move(*opening);
  context.voices_record = held_voices_record(vault);
  context.now = unix_now();
  // Only these two functions are taken from `import_side`. Either may be empty, and
  // build_hello_reply then skips its step.
  context.import_phone_audio = import_side.import_phone_audio;
  context.restage_session = import_side.restage_session;
  auto outcome = build_hello_reply(context, request.body);
  if (!outcome) {
    // Both stale codes become Refused; only a malformed body is Unreadable.
    return std::unexpected(outcome.error() == HELLO_MALFORMED ? HelloReplyFailure::Unreadable
                                                              : HelloReplyFailure::Refused);
  }
  auto body = serialize_sync_manifest(outcome->manifest);
  if (!body) return std::unexpected(HelloReplyFailure::Unserialisable);
  HelloReply reply;
  reply.body = std::move(*body);
  // A want of file "f" in session "s" is listed as "s/f".
  for (const FileWant& want : outcome->manifest.wants) reply.wants.push_back(want.session + "/" + want.file);
  for (AppliedTombstone& applied : outcome->applied) {
    reply.applied.push_back({.library_session = std::move(applied.library_session),
                             .phone_session = std::move(applied.session),
                             .claimed = applied.claimed});
  }
  return reply;
}

}  // namespace

void install_exchange_hooks(SyncRouteHooks& hooks, const std::filesystem::path& profile, vault::VaultState& vault,
                            const HelloContext& import_side) {
  // Copied now, because the closures outlive this call: a folder set on `hooks` later does not
  // reach them. The vault alone is captured by reference.
  const std::filesystem::path sessions = hooks.sessions_folder;
  hooks.build_hello_reply = [profile, &vault, import_side, sessions](const HelloReplyRequest& request) {
    return answer_hello(profile, vault, import_side, sessions, request);
  };
  hooks.read_artifact = [profile, &vault, sessions](std::string_view device_id,
                                                    std::string_view artifact_id) -> std::optional<std::string> {
    // The voices record is made anew for each request, so the digest is looked up against the
    // vault as it is now, not as the hello saw it.
    return read_artifact(inbox_root(profile), sessions, device_id, held_voices_record(vault), artifact_id);
  };
}

}  // namespace tavik::sync
