#include "tavik/crypto/large_blocks.h"
#include "tavik/crypto/testing/kept_large_blocks.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace tavik::crypto {

namespace {

using Clock = std::chrono::steady_clock;

// Kept blocks older than this go back to the kernel at the next call: a
// burst of large files reuses them, an idle process does not hold them.
constexpr auto KEEP_FOR = std::chrono::seconds(60);
constexpr std::size_t MAX_KEPT_BLOCKS = 4;
constexpr std::size_t MAX_KEPT_BYTES = std::size_t{512} << 20;

struct Block {
  void* start = nullptr;
  std::size_t mapped = 0;
  Clock::time_point released{};
};

struct Blocks {
  std::mutex mutex;
  std::vector<Block> live;  // handed out, with their mapped size
  std::vector<Block> kept;  // most recently released last
  std::size_t kept_bytes = 0;
  std::size_t budget = 0;
};

Blocks& blocks() {
  static Blocks* state = [] {
    auto* made = new Blocks;  // never destroyed: buffers may be released during exit
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t physical =
        pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : 0;
    made->budget = std::min(MAX_KEPT_BYTES, physical / 16);
    // A child forked while another thread held the lock would never see
    // it released: fork takes it first and both sides release it.
    ::pthread_atfork([] { blocks().mutex.lock(); }, [] { blocks().mutex.unlock(); }, [] { blocks().mutex.unlock(); });
    return made;
  }();
  return *state;
}

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Moves the kept blocks that are too old or over the budget into `out`
// (oldest first); the caller unmaps them outside the lock.
void evict_locked(Blocks& state, Clock::time_point now, std::vector<Block>& out) {
  while (!state.kept.empty() && (state.kept.size() > MAX_KEPT_BLOCKS || state.kept_bytes > state.budget ||
                                 now - state.kept.front().released > KEEP_FOR)) {
    state.kept_bytes -= state.kept.front().mapped;
    out.push_back(state.kept.front());
    state.kept.erase(state.kept.begin());
  }
}

// A fresh block is about to be written whole (a decrypted file, a sealed
// stream): its pages are put in at once, as faulting them in one by one
// as they are first written costs a trap per 4 KiB page, a third of the
// first call's time on a virtual machine. A kernel without the advice
// (before Linux 5.14) faults them in as they are written.
void populate(void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  (void)::madvise(start, bytes, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)bytes;
#endif
}

void unmap_all(const std::vector<Block>& gone) {
  for (const Block& block : gone) ::munmap(block.start, block.mapped);
}

}  // namespace

void* allocate_large_block(std::size_t bytes) {
  if (bytes < LARGE_BLOCK_BYTES) return std::allocator<std::byte>{}.allocate(bytes);
  Blocks& state = blocks();
  std::vector<Block> gone;
  void* reused = nullptr;
  {
    std::lock_guard lock(state.mutex);
    evict_locked(state, Clock::now(), gone);
    // The smallest kept block that holds the request without wasting more
    // than a quarter of it; of equal ones the latest released, whose pages
    // are likeliest still cached.
    auto best = state.kept.end();
    for (auto it = state.kept.begin(); it != state.kept.end(); ++it) {
      if (it->mapped >= bytes && it->mapped - bytes <= bytes / 4 &&
          (best == state.kept.end() || it->mapped <= best->mapped)) {
        best = it;
      }
    }
    if (best != state.kept.end()) {
      reused = best->start;
      state.kept_bytes -= best->mapped;
      state.live.push_back(*best);
      state.kept.erase(best);
    }
  }
  unmap_all(gone);
  if (reused != nullptr) return reused;
  const std::size_t mapped = (bytes + page_size() - 1) / page_size() * page_size();
  void* start = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  populate(start, mapped);
  std::lock_guard lock(state.mutex);
  state.live.push_back(Block{.start = start, .mapped = mapped, .released = {}});
  return start;
}

void release_large_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < LARGE_BLOCK_BYTES) {
    std::allocator<std::byte>{}.deallocate(static_cast<std::byte*>(block), bytes);
    return;
  }
  Blocks& state = blocks();
  std::vector<Block> gone;
  {
    std::lock_guard lock(state.mutex);
    const auto it =
        std::find_if(state.live.begin(), state.live.end(), [&](const Block& b) { return b.start == block; });
    if (it == state.live.end()) return;  // not ours: cannot happen with matching sizes
    // Kept as it is: marking its pages free to the kernel (MADV_FREE) makes
    // their next touch fault again on a virtual machine, the very cost the
    // kept blocks avoid.
    Block released = *it;
    state.live.erase(it);
    released.released = Clock::now();
    state.kept.push_back(released);
    state.kept_bytes += released.mapped;
    evict_locked(state, released.released, gone);
  }
  unmap_all(gone);
}

std::size_t kept_large_block_bytes() noexcept {
  Blocks& state = blocks();
  std::lock_guard lock(state.mutex);
  return state.kept_bytes;
}

void drop_kept_large_blocks() noexcept {
  Blocks& state = blocks();
  std::vector<Block> gone;
  {
    std::lock_guard lock(state.mutex);
    gone.swap(state.kept);
    state.kept_bytes = 0;
  }
  unmap_all(gone);
}

}  // namespace tavik::crypto
