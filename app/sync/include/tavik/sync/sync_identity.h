#pragma once
// This desktop's sync identity and its paired phones, as the device link
// keeps them (sealed with the vault). This is the reader; members this
// version does not name are kept in `extra` on the identity and on each
// phone, so that the next save writes them back.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/vault/secret_text.h"

namespace tavik::sync {

struct PairedPhone {
  std::string device_id;
  std::string name;
  std::string platform;
  std::string ed25519_pub_b64;
  std::string tls_cert_der_b64;
  vault::SecretText pairing_key_b64;
  std::string service_uuid;
  std::string wake_uuid;
  std::string address_uuid;
  std::int64_t paired_at_unix = 0;  // Unix seconds
  std::optional<std::string> display_name;
  json::Object extra;
  bool operator==(const PairedPhone&) const = default;
};

// What the replay guard must not forget, kept apart from its plain nonce
// file, so that deleting or restoring that file does not erase it: in the
// vouch beside the record after every write, and in the sealed identity
// from each clean stop. Each value only ever grows: every save of the
// identity keeps the larger of what it is given and what is stored.
struct ReplayMemory {
  // The nonce file's generation as last vouched for (0: no nonce file was
  // ever written). A file older than this, or none at all, means nonces
  // were lost.
  std::uint64_t nonce_generation = 0;
  // The last time nonces were found lost (Unix seconds): the phones paired
  // until then are refused until they are paired again.
  std::optional<std::int64_t> lost_at_unix;
  json::Object extra;
  bool operator==(const ReplayMemory&) const = default;
};

// The larger of each value.
ReplayMemory merged_replay_memory(const ReplayMemory& a, const ReplayMemory& b);

struct SyncIdentity {
  std::uint32_t schema_version = 0;  // 2 is current; the loader judges it
  std::string device_id;
  vault::SecretText ed25519_seed_b64;
  vault::SecretText x25519_secret_b64;
  vault::SecretText tls_key_der_b64;
  std::string tls_cert_der_b64;
  std::vector<PairedPhone> paired;
  // Written only once the guard has something to remember.
  std::optional<ReplayMemory> replay_guard;
  json::Object extra;
  bool operator==(const SyncIdentity&) const = default;
};

const json::Record<ReplayMemory>& json_record(json::Tag<ReplayMemory>);
const json::Record<PairedPhone>& json_record(json::Tag<PairedPhone>);
const json::Record<SyncIdentity>& json_record(json::Tag<SyncIdentity>);

// Reads the plaintext of the identity file: one JSON object (no array form).
// Errors end in " at line L column C".
json::Result<SyncIdentity> parse_sync_identity(std::string_view bytes);

}  // namespace tavik::sync
