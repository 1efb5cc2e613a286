/*
 * Keeps, for the whole process, the key pins of sessions whose finalize is still to come, one per
 * session id. Registering, removing and asking all go through one mutex, and a pin that leaves the
 * map is destroyed only after that mutex is released.
 */
#include "tavik/finalize/pending_finalize.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tavik::finalize {
namespace {

std::mutex g_pending_mutex;
// Session ids compare byte for byte.
std::map<std::string, sealfile::SessionKeyPin, std::less<>>& pending() {
  // Never deleted, so no static destructor takes the map away from a thread still running at
  // process exit.
  static auto* map = new std::map<std::string, sealfile::SessionKeyPin, std::less<>>();
  return *map;
}

}  // namespace

void register_pending_finalize(std::string_view session_id, sealfile::SessionKeyPin pin) {
  std::optional<sealfile::SessionKeyPin> replaced;
  {
    std::lock_guard lock(g_pending_mutex);
    auto& map = pending();
    if (auto it = map.find(session_id); it != map.end()) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(pin);
    } else {
      map.emplace(std::string(session_id), std::move(pin));
    }
  }
  // `replaced` goes here, outside the lock, and releases the older pin.
}

void remove_pending_finalize(std::string_view session_id) {
  // Declared outside the locked block so that the pin outlives the lock; an unknown id changes
  // nothing.
  std::optional<sealfile::SessionKeyPin> removed;
  {
    std::lock_guard lock(g_pending_mutex);
    auto& map = pending();
    if (auto it = map.find(session_id); it != map.end()) {
      removed.emplace(std::move(it->second));
      map.erase(it);
    }
  }
}

bool is_pending_finalize(std::string_view session_id) {
  std::lock_guard lock(g_pending_mutex);
  return pending().contains(session_id);
}

std::size_t pending_finalize_count() {
  std::lock_guard lock(g_pending_mutex);
  return pending().size();
}

}  // namespace tavik::finalize
