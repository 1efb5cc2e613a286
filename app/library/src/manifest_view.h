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
#include "tavik/recording/manifest_probe.h"

namespace tavik::library {

struct ManifestView {
  std::string session_id;
  std::int64_t created_at_unix_seconds = 0;
  std::optional<std::int64_t> finalized_at_unix_seconds;
  std::optional<std::string> title;
  std::vector<std::string> tag_ids;
  std::vector<recording::ChunkRow> chunks;  // index and whole seconds
  std::optional<json::Value> calendar;
  bool interrupted = false;
  std::optional<std::string> recording_kind;
};

json::Result<ManifestView> parse_manifest_view(std::string_view bytes);

}  // namespace tavik::library
