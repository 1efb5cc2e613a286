#pragma once
// Test helper: what of a file still waits in the page cache to reach the
// disk, read with cachestat(2) (Linux 6.5) on a descriptor of the helper's
// own, so a test holds what the disk has rather than what the code under
// test says it did.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tavik::testing {

struct PageCacheState {
  std::uint64_t cached_pages = 0;
  std::uint64_t dirty_pages = 0;      // written by a program, not yet sent to the disk
  std::uint64_t writeback_pages = 0;  // on their way to the disk
};

// The state of the whole file; none when it cannot be opened or the kernel
// has no cachestat.
inline std::optional<PageCacheState> page_cache_state(const std::filesystem::path& path) {
  // The system call's number is the same on every architecture; the
  // headers of older C libraries do not name it.
  constexpr long CACHESTAT = 451;
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // 0: to the end of the file
  } range;
  struct Stat {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } stat{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const long rc = ::syscall(CACHESTAT, fd, &range, &stat, 0);
  ::close(fd);
  if (rc != 0) return std::nullopt;
  return PageCacheState{.cached_pages = stat.cache, .dirty_pages = stat.dirty, .writeback_pages = stat.writeback};
}

// Whether page_cache_state tells, in `folder`, bytes on the disk from bytes
// still waiting: a file written there shows pages waiting, and none once
// flushed. False on a file system without a disk behind it (tmpfs) or a
// kernel without cachestat.
inline bool page_cache_tells_written_out(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / ".page-cache-probe";
  bool tells = false;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    out << std::string(64 * 1024, 'p');
  }
  const auto waiting = page_cache_state(probe);
  if (waiting && waiting->dirty_pages > 0) {
    const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const bool flushed = ::fsync(fd) == 0;
      ::close(fd);
      const auto after = page_cache_state(probe);
      tells = flushed && after && after->dirty_pages == 0 && after->writeback_pages == 0;
    }
  }
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return tells;
}

}  // namespace tavik::testing
