#pragma once
// The profile's tag definitions (tags.json) with the tombstones of deleted
// tags. The tag store writes the file; this is its reader, used by the tag
// store, the sync records merge (also on the tags.json a phone uploads), and
// the migration that moves the tags out of older key vaults. Members this
// version does not name are kept in `extra` on the file and on each tag, so
// a rewrite carries them on.
//
// Parsers are pure (any thread); the loader blocks on file reads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/vault/tombstone.h"

namespace tavik::commands {

struct Tag {
  std::string id;
  std::string name;
  std::string color_hex;
  std::optional<std::string> prompt_md;
  std::optional<std::string> vocab_md;
  std::int64_t created_at_unix_seconds = 0;
  std::uint32_t use_count = 0;
  std::optional<std::int64_t> updated_at_unix_seconds;
  json::Object extra;
  bool operator==(const Tag&) const = default;
};

struct TagsFile {
  std::uint32_t schema_version = 1;
  std::vector<Tag> tags;
  std::vector<vault::Tombstone> deleted;
  json::Object extra;
  bool operator==(const TagsFile&) const = default;
};

const json::Record<Tag>& json_record(json::Tag<Tag>);
const json::Record<TagsFile>& json_record(json::Tag<TagsFile>);

// Reads a tags file: one JSON object. Errors end in " at line L column C".
json::Result<TagsFile> parse_tags_file(std::string_view bytes);

// Reads a list of tags from an already parsed value (the `tags` member of an
// older key vault): an array of tag objects. Errors carry no position.
json::Result<std::vector<Tag>> deserialize_tag(json::Value value);

// Loads a tags file. A path that names no existing regular file gives the
// empty file (schema version 1); a read failure is an Io error with the
// system's text; a parse failure is a Config error "parse {path}: {error}".
std::expected<TagsFile, foundation::AppError> load_tags_file(const std::filesystem::path& path);

}  // namespace tavik::commands
