#pragma once
// Wall-clock readings as the session files store them.
//
// Thread contract: any thread.

#include <cstdint>

namespace tavik::recorder_services {

// The current wall-clock time in unix milliseconds; 0 when the clock reads
// a time before 1970-01-01. (Whole seconds: session_store::now_unix_seconds.)
std::uint64_t now_unix_ms();

}  // namespace tavik::recorder_services
