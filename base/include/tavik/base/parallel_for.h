#pragma once
// Runs one body over the indexes 0..count-1 on a few threads for the length
// of one call: blocking work that the user waits for (reading and opening a
// whole library's files at the first search) spreads over the cores the
// process may use instead of taking them one after another.
//
// Thread contract: blocking; the calling thread works too and returns after
// every index is done. `body` runs on several threads at once and must be
// safe for that; each index is handed out once. An exception of the body is
// caught on its thread and the first one is thrown again on the caller's,
// after every thread has ended.

#include <cstddef>
#include <functional>

namespace tavik::base {

// Uses at most `max_threads` threads, the caller included; fewer when there
// are few indexes (`min_per_thread` each at least).
void parallel_for(std::size_t count, std::size_t max_threads, std::size_t min_per_thread,
                  const std::function<void(std::size_t)>& body);

}  // namespace tavik::base
