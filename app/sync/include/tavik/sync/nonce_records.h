#pragma once
// The replay guard's memory: per paired device, the nonces of the signed
// requests it has accepted. Kept in the profile file "sync." + machine id +
// ".nonces.json"; the guard loads, extends, prunes and saves it.
//
// A nonce set holds each nonce once, in byte order; the order and repeats of
// the file are not kept. A device id that stands twice keeps its later set.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tavik/json/json.h"

namespace tavik::sync {

// Device id to the nonces accepted from it.
using SeenNonces = std::map<std::string, std::set<std::string>>;

struct NonceSet {
  SeenNonces seen;
  // When an earlier record was found damaged (Unix seconds): which nonces
  // the phones paired until then had used is not known. Written only when
  // set, after "seen".
  std::optional<std::int64_t> lost_at_unix;
  // Counts the guard's writes of the file: each write holds one more than
  // the record it replaced. The sealed sync identity remembers a
  // generation the file has reached (ReplayMemory), so a file found
  // missing or older than that tells of lost nonces. Written only when
  // above 0, after "lost_at_unix"; a record without it is generation 0.
  std::uint64_t generation = 0;
  bool operator==(const NonceSet&) const = default;
};

// Why the replay guard refuses a paired phone until it is paired again.
enum class PairAgainReason : std::uint8_t {
  NoncesLost,  // its nonces went with a nonce file damaged, deleted or restored older
  NoncesFull,  // its nonces fill the share of the record one phone may take
};
const json::UnitEnum<PairAgainReason>& json_enum(json::Tag<PairAgainReason>);

const json::Record<NonceSet>& json_record(json::Tag<NonceSet>);

// The "seen" member at the reader's place.
json::Result<SeenNonces> deserialize_nonce_seen(json::Reader& reader);

// The whole file, object or array form; unknown members are skipped.
json::Result<NonceSet> parse_nonce_set(std::string_view text);
json::Result<std::string> serialize_nonce_set(const NonceSet& nonces);

}  // namespace tavik::sync
