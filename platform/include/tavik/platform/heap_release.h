#pragma once
// Keeps the heap's free memory from staying resident. The allocator gives
// each thread that allocates an arena of its own, up to eight per
// processor, and keeps what a thread freed in its arena for the next
// allocation: after a finalize has held models and whole tracks on its
// workers, hundreds of MB stay resident in arenas no thread uses. Left to
// itself it also raises its thresholds as large blocks come and go (to
// 32 MiB for a block mapped on its own, 64 MiB of free top an arena keeps).
//
// The bounds: few arenas, so freed memory is shared instead of kept per
// thread, and fixed thresholds that keep blocks of a live decode's size
// (whisper.cpp's padding buffer of the window plus 30 s of floats, 2-4 MB,
// made and freed every call) on the heap, where a freed one is reused
// without new page faults, while the tracks and models a finalize holds
// are mapped on their own and given back when freed.
//
// A trim returns the free pages inside every arena, where no threshold
// reaches, but not the free top of an arena other than the main one: only
// the trim threshold gives that back, so it stays as low as the decode's
// buffer allows (each such arena may keep that much). A trim holds each
// arena's lock while it walks it (tens of ms on a heap of some hundred
// MB), so it waits while a recording runs: live captions allocate in those
// arenas all along.
//
// Thread contract: any thread; bound_free_heap once at start-up, before
// other threads exist.

namespace tavik::platform {

// Fixes the allocator's bounds for the process: at most BOUND_ARENAS
// arenas; a block of BOUND_MMAP_BYTES or more is mapped on its own and
// unmapped when freed; a heap gives back free memory at its top beyond
// BOUND_TRIM_BYTES as it goes.
inline constexpr int BOUND_ARENAS = 4;
inline constexpr int BOUND_MMAP_BYTES = 8 << 20;
inline constexpr int BOUND_TRIM_BYTES = 8 << 20;
void bound_free_heap();

// Returns the free pages inside every arena (between blocks still in use,
// where no threshold reaches) to the system now; true when some memory was
// released. Allocations on other threads wait while it walks their arena.
bool release_free_heap();

// While one lives, release_free_heap_when_idle waits: a recording holds
// one for as long as it runs.
class HeapReleaseHold {
 public:
  HeapReleaseHold();
  // The last hold to go runs the trim that waited for it, on its thread.
  ~HeapReleaseHold();
  HeapReleaseHold(const HeapReleaseHold&) = delete;
  HeapReleaseHold& operator=(const HeapReleaseHold&) = delete;
};

// Runs release_free_heap now when no hold lives (true), else once the last
// one goes (false).
bool release_free_heap_when_idle();

}  // namespace tavik::platform
