/*
 * Gathers what the replay guard checks its nonce record against: the sealed identity and the vouch
 * file beside the record. The key that read_vouch and vouch take, and the paired ids that
 * pass_over_unpaired filters by, are what guard_identity returns. Reading and writing share the
 * KnownNonceFile entry of the path, where each leaves the vouch's length for the next write to
 * start from.
 */
#include "guard_identity.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "log_targets.h"
#include "nonce_history.h"
#include "nonce_vouch.h"
#include "tavik/base/log.h"
#include "tavik/foundation/app_error.h"
#include "tavik/sync/identity/sync_identity_store.h"

namespace tavik::sync::detail {

using Path = std::filesystem::path;

// The identity and its key come from two separate calls, so the key can still fail after the
// identity loaded, for instance when the vault locks in between or the seed does not decode.
std::optional<GuardIdentity> guard_identity(const Path& profile, vault::VaultState& vault, std::string_view refused) {
  auto identity = load_sync_identity(profile, vault);
  std::optional<AppError> error;
  std::optional<crypto::Key32> key;
  if (!identity) {
    error = identity.error();
  } else if (auto derived = replay_vouch_key(profile, vault); !derived) {
    error = derived.error();
  } else {
    key = std::move(*derived);
  }
  // By here exactly one of error and key is set, which is why key is dereferenced below without a
  // check.
  if (error) {
    tell_file_trouble(identity_path(profile),
                      fmt::format("sync: {}: the sync identity cannot be read ({}); signed requests are refused until "
                                  "it can",
                                  refused, foundation::display_app_error(*error)));
    return std::nullopt;
  }
  // An identity that carries no replay memory counts as an empty one, not as a failure.
  GuardIdentity guard{.sealed = identity->replay_guard.value_or(ReplayMemory{}), .paired = {}, .vouch_key = *key};
  for (const PairedPhone& phone : identity->paired) guard.paired.push_back(phone.device_id);
  return guard;
}

// On failure the known entry keeps what it held before.
bool read_vouch(const Path& path, const crypto::Key32& key, std::string_view refused) {
  const Path vouch_path = nonce_vouch_path(path);
  auto reading = read_nonce_vouch(path, key);
  if (!reading) {
    tell_file_trouble(vouch_path, fmt::format("sync: {}: the nonce file's vouch {} cannot be read ({}); signed "
                                              "requests are refused until it can",
                                              refused, vouch_path.filename().string(), reading.error()));
    return false;
  }
  const std::string name = vouch_path.filename().string();
  if (reading->oversized && first_note(name + " oversized")) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: the nonce file's vouch {} is larger than this program writes it; it "
                                        "is passed over and written afresh",
                   name);
  } else if (reading->unverified > 0 && first_note(name + " unverified")) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: the nonce file's vouch {} holds {} lines this identity did not make; "
                                        "they are passed over",
                   name, reading->unverified);
  }
  KnownNonceFile& known = known_nonce_file(path);
  known.vouched = reading->memory;
  // Zero marks a length that cannot be relied on: a torn reading sets it here, a failed write in
  // vouch.
  known.vouch_bytes = reading->torn ? 0 : reading->bytes;
  return true;
}

bool vouch(const Path& path, const crypto::Key32& key, const NonceSet& record, std::string_view refused) {
  KnownNonceFile& known = known_nonce_file(path);
  const ReplayMemory memory{.nonce_generation = record.generation, .lost_at_unix = record.lost_at_unix, .extra = {}};
  auto written = write_nonce_vouch(path, key, memory, known.vouch_bytes);
  if (!written) {
    known.vouch_bytes = 0;
    tell_file_trouble(nonce_vouch_path(path),
                      fmt::format("sync: {}: the nonce file's vouch could not keep generation {} ({})", refused,
                                  record.generation, foundation::display_app_error(foundation::io_error_from(
                                                         written.error()))));
    return false;
  }
  known.vouch_bytes = *written;
  // Merged rather than assigned, so what an earlier reading found is not dropped.
  known.vouched = merged_replay_memory(known.vouched, memory);
  // Reached only after a successful write; a failed one is not counted.
  count_guard_write();
  return true;
}

// Changes only the set in memory. With A paired and a record of 3 nonces for A, 5 for B and 2 for
// C, B and C go, the warning says 7 nonces of 2 devices, and 2 is returned. An empty `paired`
// drops every device.
std::size_t pass_over_unpaired(NonceSet& record, const std::vector<std::string>& paired, const Path& path) {
  std::size_t devices = 0;
  std::size_t nonces = 0;
  std::erase_if(record.seen, [&](const auto& entry) {
    if (std::ranges::find(paired, entry.first) != paired.end()) return false;
    ++devices;
    nonces += entry.second.size();
    return true;
  });
  if (devices > 0 && first_note(path.filename().string() + " unpaired")) {
    TAVIK_LOG_WARN(log_target::SIGNING, "sync: the nonce file {} holds {} nonces of {} devices that are not paired; "
                                        "they are passed over",
                   path.filename().string(), nonces, devices);
  }
  return devices;
}

}  // namespace tavik::sync::detail
