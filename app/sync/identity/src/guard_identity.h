#pragma once
// What the replay guard takes from the sealed sync identity on each
// change of its record (what the identity remembers, the phones paired
// with it, the key its vouch is made with), and the reading and writing
// of the vouch beside the record into what this process knows of it.
//
// Thread contract: the guard's lock is held (nonce_history.h).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/sync/nonce_records.h"
#include "tavik/sync/sync_identity.h"
#include "tavik/vault/vault_state.h"

namespace tavik::sync::detail {

struct GuardIdentity {
  ReplayMemory sealed;
  std::vector<std::string> paired;
  crypto::Key32 vouch_key;
};

// The identity as the guard needs it; none when it cannot be read (the
// reason logged once, prefixed with `refused`).
std::optional<GuardIdentity> guard_identity(const std::filesystem::path& profile, vault::VaultState& vault,
                                            std::string_view refused);

// Reads the vouch beside the record at `path` into what this process
// knows of it; false when it cannot be read (said once). Lines whose MAC
// does not hold are passed over, and said once a run.
bool read_vouch(const std::filesystem::path& path, const crypto::Key32& key, std::string_view refused);

// Appends the vouch for the record as it is now on the disk. False when
// it could not be written (said once).
bool vouch(const std::filesystem::path& path, const crypto::Key32& key, const NonceSet& record,
           std::string_view refused);

// Drops the nonces of devices that are not paired (none can send a
// request the guard sees); how many devices there were, said once a run.
std::size_t pass_over_unpaired(NonceSet& record, const std::vector<std::string>& paired,
                               const std::filesystem::path& path);

}  // namespace tavik::sync::detail
