#pragma once
// The threads the discovery code starts (name lookups, withdrawals): owned
// here, reaped once finished, joined all at once at exit.

#include <functional>

namespace tavik::sync {

// Runs `work` on a new owned thread.
void start_discovery_thread(std::function<void()> work);

}  // namespace tavik::sync
