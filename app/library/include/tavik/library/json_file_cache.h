#pragma once
// The process-wide cache of the profile's small JSON stores (tags.json,
// contacts.json, prompts.json): a parsed record per file, reused while the
// file's last-modification time is the one it was read at. The store hands
// in its reader, which decides what a missing or broken file means; the
// cache only decides whether the reader runs. Writers of a store file call
// forget_cached_json after every successful write (a rewrite within one
// tick of the clock would otherwise go unseen).
//
//   TagsFile tags = TRY(load_cached_json<TagsFile>(profile / "tags.json", read_tags));
//   ... write the file ...;  forget_cached_json(profile / "tags.json");
//
// Every load returns the caller's own copy. A failed read passes its error
// through and leaves the cache as it was.
//
// Thread contract: any thread. One mutex guards the map; it is never held
// while a file is read or parsed. The cache never writes files and gives no
// read-modify-write protection: each store serialises its own writers.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>

#include "tavik/foundation/app_error.h"

namespace tavik::library {

template <class T>
using StoreReader = std::function<std::expected<T, foundation::AppError>(const std::filesystem::path&)>;

namespace detail {

// The file's last-modification time in nanoseconds (links followed); none
// when its metadata cannot be read.
std::optional<std::int64_t> file_modified_ns(const std::filesystem::path& path);
// The entry's value when one of this type is stored under the stamp.
std::shared_ptr<const void> cached_json_lookup(const std::filesystem::path& path, std::type_index type,
                                               const std::optional<std::int64_t>& stamp);
void cached_json_store(const std::filesystem::path& path, std::type_index type,
                       const std::optional<std::int64_t>& stamp, std::shared_ptr<const void> value);

}  // namespace detail

template <class T>
std::expected<T, foundation::AppError> load_cached_json(const std::filesystem::path& path,
                                                        const StoreReader<T>& reader) {
  // The stamp is taken before the read, so a write between the two leaves an
  // entry that the next load refreshes, never one that stays stale.
  const std::optional<std::int64_t> stamp = detail::file_modified_ns(path);
  if (auto hit = detail::cached_json_lookup(path, typeid(T), stamp)) return *std::static_pointer_cast<const T>(hit);
  auto read = reader(path);
  if (!read) return std::unexpected(std::move(read).error());
  detail::cached_json_store(path, typeid(T), stamp, std::make_shared<const T>(*read));
  return std::move(*read);
}

// Removes the path's entry, if any.
void forget_cached_json(const std::filesystem::path& path);

}  // namespace tavik::library
