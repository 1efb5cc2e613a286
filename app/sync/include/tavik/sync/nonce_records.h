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
  // the phones paired until then had used is not known.
  std::optional<std::int64_t> lost_at_unix;
  // Counts the guard's changes of the record: each holds one more than the
  // record it extended. The record's vouch and the sealed sync identity
  // remember a generation the record has reached (ReplayMemory), so a
  // record found missing or older than that tells of lost nonces.
  //
  // Neither is written in the file's own form, which holds "seen" alone:
  // the guard keeps them in the journal beside the file. Both are read
  // from a file an older version wrote them into.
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
// The written form: compact, "seen" alone.
json::Result<std::string> serialize_nonce_set(const NonceSet& nonces);

}  // namespace tavik::sync
