#pragma once
// Memory for large byte buffers (whole decrypted files, whole sealed
// streams), kept for reuse after release.
//
// A fresh buffer of hundreds of megabytes costs a page fault and a kernel
// zero-fill for every 4 KiB page on first touch, and its release unmaps
// them all again: several times the cost of decrypting into it. Blocks of
// LARGE_BLOCK_BYTES or more are therefore mapped here and, when released,
// kept (within a byte budget: 512 MiB, at most a sixteenth of the memory)
// for the next buffer of a similar size; a block kept unused for a minute
// is unmapped at the next call. A freshly mapped block has its pages put in
// at once, which costs less than faulting them in page by page as they are
// first written. Smaller buffers use the ordinary allocator.
//
// Callers release a block with the size they asked for. A block handed
// back may hold any bytes: secret buffers wipe theirs before release.
//
// Thread contract: any thread; one mutex guards the kept blocks and is
// never held across a system call.

#include <cstddef>

namespace tavik::crypto {

inline constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t{1} << 20;

// At least `bytes` bytes, page-aligned when `bytes` >= LARGE_BLOCK_BYTES.
// Throws std::bad_alloc when no memory is left, as operator new does.
void* allocate_large_block(std::size_t bytes);
void release_large_block(void* block, std::size_t bytes) noexcept;

}  // namespace tavik::crypto
