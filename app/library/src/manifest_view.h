#pragma once
// The part of manifest.json the library rows need, read without the rest of
// the manifest: the other members are skipped while parsing and the calendar
// link stays an unparsed value until a row is made from it. A member given
// twice, a wrong type (a fractional creation time, a null list) or anything
// after the document fails the read.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::library {

struct ChunkView {
  std::optional<std::uint32_t> index;
  std::optional<double> duration_seconds;  // integer or fractional; null reads as none
};

struct ManifestView {
  std::string session_id;
  std::int64_t created_at_unix_seconds = 0;
  std::optional<std::int64_t> finalized_at_unix_seconds;
  std::optional<std::string> title;
  std::vector<std::string> tag_ids;
  std::vector<ChunkView> chunks;
  std::optional<json::Value> calendar;
  bool interrupted = false;
  std::optional<std::string> recording_kind;
};

json::Result<ManifestView> parse_manifest_view(std::string_view bytes);

// The sum of the chunk durations, each rounded up to a whole second (negative
// counts 0, beyond the 64-bit range counts as its maximum); a chunk whose
// index an earlier chunk had is left out.
std::uint64_t chunk_duration_sum(const std::vector<ChunkView>& chunks);

}  // namespace tavik::library
