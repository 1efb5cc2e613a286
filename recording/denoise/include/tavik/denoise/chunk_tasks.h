#pragma once
// Runs one task per chunk on a few worker threads and waits for them all.
// Workers take the next chunk as they finish the last, so a long chunk
// does not hold up the others.
//
// Thread contract: called on the caller's thread, which blocks until every
// started task has returned. Tasks run on named threads "tavik-chunks" and
// must not throw; one that does is caught and counted.

#include <atomic>
#include <cstddef>
#include <functional>

namespace tavik::denoise {

// Calls task(i) for every i in [0, count) on at most `workers` threads
// (0 counts as 1). When `stop` is given and becomes true, no further task
// starts. Returns the number of tasks that threw.
std::size_t run_chunk_tasks(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& task,
                            const std::atomic<bool>* stop = nullptr);

}  // namespace tavik::denoise
