#pragma once
// For tests and benchmarks of the large-block memory (large_blocks.h):
// what it keeps for reuse, and a way to start again from none kept.
//
// Thread contract: any thread, as large_blocks.h.

#include <cstddef>

namespace tavik::crypto {

// The bytes kept for reuse now.
std::size_t kept_large_block_bytes() noexcept;

// Unmaps every kept block now, so the next large buffer is a fresh mapping,
// as the first one of a process is (benchmarks of a first call).
void drop_kept_large_blocks() noexcept;

}  // namespace tavik::crypto
