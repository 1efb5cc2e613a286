#pragma once
// The table of model files the download scripts fetch
// (scripts/model-sources.tsv): one row per file, six tab-separated fields:
// folder, file name, address, exact size in bytes, SHA-256, licence. Lines
// that begin with "#" and blank lines are skipped.
//
// The table may be a user's own copy (a mirror's addresses), so every
// field is checked before it names a path or an address: folder and file
// are plain names (letters, digits, ".", "_", "-"; not beginning with
// "."), the address is https, the size is a positive number, the digest is
// 64 hex digits (kept in lower case).
//
// Thread contract: plain functions and values; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::model_fetch {

struct ModelSource {
  std::string folder;  // under the resource folder's "models/"
  std::string file;    // the name in that folder
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string licence;
  bool operator==(const ModelSource&) const = default;
};

// "line {n}: {what is wrong}" for the first faulty line; a file, folder
// pair named twice is a fault.
std::expected<std::vector<ModelSource>, std::string> parse_model_table(std::string_view text);

// The same for the file at `path`; "{path}: {reason}" when it cannot be read.
std::expected<std::vector<ModelSource>, std::string> read_model_table(const std::filesystem::path& path);

// The rows of one folder, in table order.
std::vector<ModelSource> rows_of_folder(std::span<const ModelSource> table, std::string_view folder);

}  // namespace tavik::model_fetch
