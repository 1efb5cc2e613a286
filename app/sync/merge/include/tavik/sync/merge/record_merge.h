#pragma once
// What every two-way merge of a shared record set (tags, contacts, voices)
// has in common: the side a record came from, the tombstone map with its
// upsert rule, the union of unknown members, and the result with the
// redirects from every folded-away id to the id that absorbed it.
//
// In every merge the desktop's set is the first argument (local) and wins
// ties; ids compare by their UTF-8 bytes, a prefix first.
//
// Pure functions; any thread.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tavik/json/value.h"
#include "tavik/vault/tombstone.h"

namespace tavik::sync {

// Where a record or tombstone came from; local ranks above phone.
enum class Side : std::uint8_t { Phone = 0, Local = 1 };

struct SidedTombstone {
  vault::Tombstone tombstone;
  Side side = Side::Local;
};

// Tombstones by id (byte order), at most one per id.
using TombstoneMap = std::map<std::string, SidedTombstone>;

// A folded-away (loser) id to the id of the record that absorbed it.
using RedirectMap = std::map<std::string, std::string>;

template <class Set>
struct GroupMergeResult {
  Set merged;
  RedirectMap redirects;
  // The entries of `redirects` whose loser id the desktop's set held.
  RedirectMap local_redirects;
  // The entries of `redirects` whose loser id the phone's set held: the ids
  // the phone has to rewrite.
  RedirectMap phone_redirects;
};

// The first map plus every member of the second whose name the first lacks;
// on a shared name the first one's value stays.
json::Object union_extra_fields(const json::Object& first, const json::Object& second);

// Adds a tombstone: a later `at` replaces the one held; on equal times a
// local tombstone replaces a phone one, and otherwise the one held stays.
// Either way the survivor gains the other's unknown members it lacks (the
// local one's values win when the sides differ, the survivor's when they
// are equal); it keeps its own id, time, `into` and side.
void upsert_tombstone(TombstoneMap& map, const vault::Tombstone& tombstone, Side side);

// The map's tombstones in id order, without their sides.
std::vector<vault::Tombstone> tombstone_list(const TombstoneMap& map);

// The tombstones of `candidates` that `known` holds no identical copy of
// (same id, time, `into` and unknown members), in the candidates' order: a
// merge's fresh tombstones, whose ids the library has not followed yet. A
// tombstone whose time or `into` moved is fresh again.
std::vector<const vault::Tombstone*> unmatched_tombstones(const std::vector<vault::Tombstone>& candidates,
                                                          const std::vector<vault::Tombstone>& known);

// The merged file's format version: the larger of the two, and 1 when both
// are 0.
std::uint32_t merged_schema_version(std::uint32_t local, std::uint32_t phone);

}  // namespace tavik::sync
