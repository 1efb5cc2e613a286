#pragma once
// Gives the heap's free memory back to the system. The allocator keeps
// memory a thread freed in that thread's arena for the next allocation,
// resident, and only trims the very top of a heap by itself: after a
// finalize has held models and whole tracks on a worker, its pool and
// Whisper's threads, hundreds of MB stay resident though nothing uses
// them.
//
// Thread contract: any thread; takes the allocator's locks in turn, so
// allocations on other threads wait briefly while it runs.

namespace tavik::platform {

// Returns the free pages of every arena to the system; true when some
// memory was released.
bool release_free_heap();

}  // namespace tavik::platform
