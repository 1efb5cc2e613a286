/*
 * Holds one process-wide count of reserved bytes; the check and the addition share one lock, so
 * two callers cannot both take the last room.
 */
#include "body_budget.h"

#include <mutex>

namespace tavik::sync {

namespace {

std::mutex g_mutex;
std::uint64_t g_reserved = 0;

}  // namespace

bool try_reserve_body_budget(std::uint64_t bytes, std::uint64_t capacity) {
  std::lock_guard lock(g_mutex);
  // With bytes at most capacity, the subtraction cannot wrap.
  if (bytes > capacity || g_reserved > capacity - bytes) return false;
  g_reserved += bytes;
  return true;
}

void release_body_budget(std::uint64_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(g_mutex);
  g_reserved -= bytes <= g_reserved ? bytes : g_reserved;
}

std::uint64_t reserved_body_budget() {
  std::lock_guard lock(g_mutex);
  return g_reserved;
}

}  // namespace tavik::sync
