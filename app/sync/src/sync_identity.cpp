/*
 * Defines the stored form of the sync identity, its paired phones and its replay memory, and
 * merges two replay memories into one. Members that have no field of their own are collected in
 * `extra` at each of the three levels, so they are kept when the identity is read and written
 * again.
 */
#include "tavik/sync/sync_identity.h"

#include <algorithm>

namespace tavik::sync {

// Neither input may lose what it knows about replays, so each part takes the stronger evidence.
// Swapping the arguments can change only `extra`.
ReplayMemory merged_replay_memory(const ReplayMemory& a, const ReplayMemory& b) {
  ReplayMemory merged = a;
  // The higher generation wins, so a merge with an older copy never sets the count back.
  merged.nonce_generation = std::max(a.nonce_generation, b.nonce_generation);
  // The later loss wins: 100 and 250 give 250, and a time on one side only is kept. Both optionals
  // are tested before they are read.
  if (b.lost_at_unix && (!a.lost_at_unix || *b.lost_at_unix > *a.lost_at_unix)) merged.lost_at_unix = b.lost_at_unix;
  // emplace does not overwrite, so where both hold the same key the value from `a` stays.
  for (const auto& [key, value] : b.extra) merged.extra.emplace(key, value);
  return merged;
}

// The loss time is left out of the JSON when there is none, instead of being written as null.
const json::Record<ReplayMemory>& json_record(json::Tag<ReplayMemory>) {
  static const json::Record<ReplayMemory> record(
      "ReplayMemory", {
                          json::field<&ReplayMemory::nonce_generation>("nonce_generation").defaulted(),
                          json::field<&ReplayMemory::lost_at_unix>("lost_at_unix").omit_none(),
                          json::extra<&ReplayMemory::extra>(),
                      });
  return record;
}

// Everything but the display name is required. That one is separate from `name`, which the phone
// must always have, and is omitted while unset.
const json::Record<PairedPhone>& json_record(json::Tag<PairedPhone>) {
  static const json::Record<PairedPhone> record("PairedPhone",
                                                {
                                                    json::field<&PairedPhone::device_id>("device_id"),
                                                    json::field<&PairedPhone::name>("name"),
                                                    json::field<&PairedPhone::platform>("platform"),
                                                    json::field<&PairedPhone::ed25519_pub_b64>("ed25519_pub_b64"),
                                                    json::field<&PairedPhone::tls_cert_der_b64>("tls_cert_der_b64"),
                                                    json::field<&PairedPhone::pairing_key_b64>("pairing_key_b64"),
                                                    json::field<&PairedPhone::service_uuid>("service_uuid"),
                                                    json::field<&PairedPhone::wake_uuid>("wake_uuid"),
                                                    json::field<&PairedPhone::address_uuid>("address_uuid"),
                                                    json::field<&PairedPhone::paired_at_unix>("paired_at_unix"),
                                                    json::field<&PairedPhone::display_name>("display_name").omit_none(),
                                                    json::extra<&PairedPhone::extra>(),
                                                });
  return record;
}

// The seed, the X25519 secret and the TLS key are ordinary base64 members of this record, so its
// written text must be handled as a secret. An identity without `paired` reads as one with no
// phones added, and `replay_guard` may be absent.
const json::Record<SyncIdentity>& json_record(json::Tag<SyncIdentity>) {
  static const json::Record<SyncIdentity> record("SyncIdentity",
                                                 {
                                                     json::field<&SyncIdentity::schema_version>("schema_version"),
                                                     json::field<&SyncIdentity::device_id>("device_id"),
                                                     json::field<&SyncIdentity::ed25519_seed_b64>("ed25519_seed_b64"),
                                                     json::field<&SyncIdentity::x25519_secret_b64>("x25519_secret_b64"),
                                                     json::field<&SyncIdentity::tls_key_der_b64>("tls_key_der_b64"),
                                                     json::field<&SyncIdentity::tls_cert_der_b64>("tls_cert_der_b64"),
                                                     json::field<&SyncIdentity::paired>("paired").defaulted(),
                                                     json::field<&SyncIdentity::replay_guard>("replay_guard").omit_none(),
                                                     json::extra<&SyncIdentity::extra>(),
                                                 });
  return record;
}

// Checks the shape only: the base64 texts are not decoded and the schema version is not compared
// here.
json::Result<SyncIdentity> parse_sync_identity(std::string_view bytes) { return json::read<SyncIdentity>(bytes); }

}  // namespace tavik::sync
