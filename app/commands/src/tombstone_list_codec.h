#pragma once
// The `deleted` member of the tags and contacts files, read through the
// vault's tombstone list reader so that every file with tombstones follows
// one rule.

#include <vector>

#include "tavik/json/json.h"
#include "tavik/vault/tombstone.h"

namespace tavik::commands {

struct TombstoneListCodec {
  using List = std::vector<vault::Tombstone>;
  static json::Status read(json::Reader& reader, List& out) {
    out = TRY(vault::deserialize_tombstone(reader));
    return {};
  }
  static json::Status read_value(const json::Value& value, List& out, json::ValueMode mode) {
    return json::Codec<List>::read_value(value, out, mode);
  }
  static void write(json::Writer& writer, const List& value) { json::Codec<List>::write(writer, value); }
};

}  // namespace tavik::commands
