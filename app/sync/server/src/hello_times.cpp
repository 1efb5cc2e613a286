/*
 * Keeps the Unix time of each device's latest hello in one JSON file per machine id inside the
 * profile. Recording and pruning follow the same cycle: take the process-wide lock, read the whole
 * map, change it, write it all back atomically. A failed write is carried out of the locked block
 * as text and ends as a warning; the caller is not told.
 */
#include "tavik/sync/server/hello_times.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/foundation/machine.h"
#include "tavik/json/json.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

std::mutex& hellos_lock() {
  static std::mutex lock;
  return lock;
}

// The write's error text, or none when it succeeded.
std::optional<std::string> write_hellos(const std::filesystem::path& path, const HelloTimes& times) {
  auto text = serialize_hello_times(times);
  if (!text) return text.error().to_string();
  if (auto written = syncsafe::syncsafe_write_atomic(path, *text); !written) return written.error().to_string();
  return std::nullopt;
}

}  // namespace

std::filesystem::path hellos_path(const std::filesystem::path& profile) {
  return profile / fmt::format("sync.{}.hellos.json", foundation::machine_id());
}

HelloTimes read_hellos(const std::filesystem::path& path) {
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return {};
  // A file that cannot be read or parsed counts as no hellos.
  return json::read<HelloTimes>(*bytes).value_or(HelloTimes{});
}

void record_hello(const std::filesystem::path& profile, std::string_view device_id, const SyncClock& clock) {
  const std::int64_t now = clock.now_unix();
  const std::filesystem::path path = hellos_path(profile);
  std::optional<std::string> failure;
  {
    std::lock_guard guard(hellos_lock());
    // The read must sit under the same lock as the write: two hellos at once would otherwise start
    // from the same map, and the later write would drop the earlier one's entry.
    HelloTimes times = read_hellos(path);
    times[std::string(device_id)] = now;
    failure = write_hellos(path, times);
  }
  if (failure) TAVIK_LOG_WARN(log_target::HELLOS, "sync: hello from {} not recorded: {}", device_id, *failure);
}

void prune_hellos(const std::filesystem::path& profile, std::span<const std::string> keep) {
  const std::filesystem::path path = hellos_path(profile);
  std::optional<std::string> failure;
  {
    std::lock_guard guard(hellos_lock());
    HelloTimes times = read_hellos(path);
    // An empty `keep` erases every entry.
    std::erase_if(times, [keep](const auto& entry) { return std::ranges::find(keep, entry.first) == keep.end(); });
    failure = write_hellos(path, times);
  }
  if (failure) TAVIK_LOG_WARN(log_target::HELLOS, "sync: hello times not pruned: {}", *failure);
}

}  // namespace tavik::sync
