#pragma once
// The TCP port the sync server listens on and tells phones: SYNC_PORT,
// unless TAVIK_SYNC_PORT holds another port from 1 to 65535 (a test-only
// override, so end-to-end tests running side by side on one machine do
// not meet each other's servers). Read once per process.
//
// Thread contract: any thread.

#include <cstdint>

namespace tavik::sync {

std::uint16_t sync_port();

}  // namespace tavik::sync
