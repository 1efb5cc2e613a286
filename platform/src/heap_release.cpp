/*
 * Sets the allocator's limits and trims the heap, at once or after the last hold ends. Holds and
 * idle requests meet in one mutex-guarded state.
 */
#include "tavik/platform/heap_release.h"

#include <malloc.h>

#include <mutex>

namespace tavik::platform {
namespace {

struct TrimWait {
  std::mutex mutex;
  // Requests made during holds merge into one flag: with two holds, the first to end leaves 1 and
  // trims nothing, the second reaches 0 and trims once.
  int holds = 0;
  bool asked = false;
};

TrimWait& trim_wait() {
  // Never destroyed: a recording may end while the process exits.
  static auto* wait = new TrimWait();
  return *wait;
}

}  // namespace

void bound_free_heap() {
  ::mallopt(M_ARENA_MAX, BOUND_ARENAS);
  // Setting either threshold stops the allocator from raising both.
  ::mallopt(M_MMAP_THRESHOLD, BOUND_MMAP_BYTES);
  ::mallopt(M_TRIM_THRESHOLD, BOUND_TRIM_BYTES);
}

bool release_free_heap() { return ::malloc_trim(0) == 1; }

HeapReleaseHold::HeapReleaseHold() {
  TrimWait& wait = trim_wait();
  std::lock_guard lock(wait.mutex);
  ++wait.holds;
}

HeapReleaseHold::~HeapReleaseHold() {
  TrimWait& wait = trim_wait();
  bool trim = false;
  {
    std::lock_guard lock(wait.mutex);
    trim = --wait.holds == 0 && wait.asked;
    if (trim) wait.asked = false;
  }
  // Runs after the lock is released, so a slow trim does not block new holds.
  if (trim) (void)release_free_heap();
}

bool release_free_heap_when_idle() {
  TrimWait& wait = trim_wait();
  {
    std::lock_guard lock(wait.mutex);
    if (wait.holds > 0) {
      wait.asked = true;
      return false;
    }
  }
  (void)release_free_heap();
  return true;
}

}  // namespace tavik::platform
