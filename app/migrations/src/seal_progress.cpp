/*
 * Keeps the latest done and total counts of each profile in one process-wide table guarded by a
 * mutex, so one thread can report while another asks. Profiles are keyed by path identity, and one
 * with no report yet reads as a default pair.
 */
#include "tavik/migrations/seal_progress.h"

#include <map>
#include <mutex>
#include <string>

#include "tavik/sealfile/path_identity.h"

namespace tavik::migrations {

namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, vault::SealProgress> pairs;
};

Table& table() {
  static Table instance;
  return instance;
}

std::string profile_key(const std::filesystem::path& profile) {
  return sealfile::path_identity(profile, sealfile::PathSeparators::Slash);
}

}  // namespace

void record_seal_progress(const std::filesystem::path& profile, std::uint64_t done, std::uint64_t total,
                          const std::function<void(vault::SealProgress)>& progress) {
  const vault::SealProgress pair{.done = done, .total = total};
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.pairs.insert_or_assign(profile_key(profile), pair);
  }
  // Called after the lock is released: a callback that asks for seal_progress would otherwise
  // block on the mutex its own thread holds.
  if (progress) progress(pair);
}

vault::SealProgress seal_progress(const std::filesystem::path& profile) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.pairs.find(profile_key(profile));
  return it == t.pairs.end() ? vault::SealProgress{} : it->second;
}

}  // namespace tavik::migrations
