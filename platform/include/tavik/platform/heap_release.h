#pragma once
// Keeps the heap's free memory from staying resident. The allocator keeps
// memory a thread freed in that thread's arena for the next allocation,
// and only trims a heap's top once its free memory there passes a
// threshold that it raises as large blocks come and go: after a finalize
// has held models and whole tracks on its workers, the thresholds stand at
// 32 MiB (a block that size is no longer mapped on its own) and 64 MiB (the
// free top an arena keeps), and hundreds of MB stay resident though
// nothing uses them.
//
// Thread contract: any thread; bound_free_heap once at start-up, before
// other threads exist; release_free_heap takes the allocator's locks in
// turn, so allocations on other threads wait briefly while it runs.

namespace tavik::platform {

// Fixes the thresholds for the process: a block of BOUND_MMAP_BYTES or
// more is mapped on its own and unmapped when freed, and a heap gives back
// free memory at its top beyond BOUND_TRIM_BYTES as it goes.
inline constexpr int BOUND_MMAP_BYTES = 2 << 20;
inline constexpr int BOUND_TRIM_BYTES = 4 << 20;
void bound_free_heap();

// Returns the free pages inside every arena (between blocks still in use,
// where no threshold reaches) to the system; true when some memory was
// released.
bool release_free_heap();

}  // namespace tavik::platform
