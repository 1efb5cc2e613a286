#pragma once
// What the tag and contact stores share about their files: the written
// form (compact JSON, every object's keys in byte order, the entries and
// the tombstones sorted by id), the atomic write that forgets the cache
// entry once it succeeded, and the ASCII case folding of names and
// addresses.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/json/value.h"
#include "tavik/vault/tombstone.h"

namespace tavik::library {

// Same byte length, A to Z equal to a to z, every other byte equal.
bool ascii_case_equal(std::string_view a, std::string_view b);

// The store file's text: the unknown top-level members, "schema_version",
// the entries under `list_key` (already written as values) and "deleted"
// (only when there is a tombstone, sorted by id), all in key byte order.
std::expected<std::string, foundation::AppError> write_store_object(const json::Object& extra,
                                                                    std::uint32_t schema_version,
                                                                    std::string_view list_key, json::Array entries,
                                                                    std::vector<vault::Tombstone> deleted);

// Writes the store file whole and atomically, then forgets its cache entry.
// Error: Io with the write's text (the file and the cache entry stay).
std::expected<void, foundation::AppError> write_store_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tavik::library
