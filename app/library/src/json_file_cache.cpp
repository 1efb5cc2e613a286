/*
 * Keeps parsed JSON values in one process-wide map behind one mutex. A lookup answers when the
 * stored type and modification stamp both equal the ones passed in; a store replaces whatever the
 * path held before. Values are kept without their type, so the type comparison is what stops one
 * from being handed out as another. Forgetting a path that has no entry does nothing.
 */
#include "tavik/library/json_file_cache.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

namespace tavik::library {

namespace fs = std::filesystem;

namespace {

struct CachedJsonEntry {
  std::shared_ptr<const void> value;
  std::type_index type = typeid(void);
  std::optional<std::int64_t> modified_ns;
};

struct JsonFileCache {
  std::mutex mutex;
  std::map<std::string, CachedJsonEntry, std::less<>> entries;
};

JsonFileCache& json_file_cache() {
  static JsonFileCache* cache = new JsonFileCache();  // never freed: loads may run during exit
  return *cache;
}

// Two paths are one key when their components are equal, so doubled and
// trailing separators do not matter.
std::string key_of(const fs::path& path) {
  // "/a//b/" and "/a/b" both give "/a/b", while "a/b" keeps no leading slash and so stays a
  // separate key. Dots are not resolved: "a/./b" and "a/b" are two keys.
  std::string key = path.has_root_directory() ? "/" : "";
  bool first = true;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty()) continue;
    if (!first) key.push_back('/');
    key.append(part.native());
    first = false;
  }
  return key;
}

}  // namespace

namespace detail {

std::optional<std::int64_t> file_modified_ns(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::shared_ptr<const void> cached_json_lookup(const fs::path& path, std::type_index type,
                                               const std::optional<std::int64_t>& stamp) {
  JsonFileCache& cache = json_file_cache();
  const std::string key = key_of(path);
  std::lock_guard lock(cache.mutex);
  const auto it = cache.entries.find(key);
  // Two empty optionals compare equal, so a value stored without a stamp is found again by a
  // lookup without one.
  if (it == cache.entries.end() || it->second.modified_ns != stamp || it->second.type != type) return nullptr;
  return it->second.value;
}

void cached_json_store(const fs::path& path, std::type_index type, const std::optional<std::int64_t>& stamp,
                       std::shared_ptr<const void> value) {
  JsonFileCache& cache = json_file_cache();
  std::string key = key_of(path);
  std::lock_guard lock(cache.mutex);
  cache.entries.insert_or_assign(std::move(key), CachedJsonEntry{std::move(value), type, stamp});
}

}  // namespace detail

void forget_cached_json(const fs::path& path) {
  JsonFileCache& cache = json_file_cache();
  const std::string key = key_of(path);
  std::lock_guard lock(cache.mutex);
  cache.entries.erase(key);
}

}  // namespace tavik::library
