// What the safe writer's promises leave on the disk, observed without the
// fault seam: the file's pages as the page cache holds them, read from a
// descriptor of the test's own (cachestat), and the sync_file_range calls
// that go from this process to the kernel, counted at the C library's door.
// A write that promises its bytes written out, or flushed, leaves none of
// them waiting.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tavik/syncsafe/operations.h"
#include "tavik/testing/page_cache.h"
#include "tavik/testing/temp_dir.h"

namespace {

// One call of sync_file_range as the kernel received it.
struct WriteOutCall {
  ino_t inode = 0;
  off_t size_at_call = 0;
  off64_t offset = 0;
  off64_t count = 0;
  unsigned int flags = 0;
};

std::mutex g_calls_mutex;
std::vector<WriteOutCall> g_calls;

}  // namespace

// Every call of this test program passes here on its way to the kernel: the
// definition in the program stands in front of the C library's, which only
// makes the system call.
extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  struct stat file {};
  if (::fstat(fd, &file) == 0) {
    std::lock_guard lock(g_calls_mutex);
    g_calls.push_back({.inode = file.st_ino, .size_at_call = file.st_size, .offset = offset, .count = count,
                       .flags = flags});
  }
  return static_cast<int>(::syscall(SYS_sync_file_range, fd, offset, count, flags));
}

namespace tavik::syncsafe {
namespace {

namespace fs = std::filesystem;

enum class Promise { WrittenOut, Flushed };

struct WriteCase {
  std::string name;
  std::function<base::IoResult<void>(const fs::path&, std::string_view)> write;
  Promise promise;
};

class WrittenOut : public ::testing::TestWithParam<WriteCase> {
 protected:
  WrittenOut() {
    std::lock_guard lock(g_calls_mutex);
    g_calls.clear();
  }
  static std::vector<WriteOutCall> calls() {
    std::lock_guard lock(g_calls_mutex);
    return g_calls;
  }

  testing::TempDir m_dir;
};

TEST_P(WrittenOut, LeavesOnTheDiskWhatItPromises) {
  const WriteCase& c = GetParam();
  const fs::path target = m_dir / "record.json";
  // Several pages, so that a part left waiting shows.
  const std::string contents(48 * 1024 + 17, 'r');
  // A first write: ext4 starts the writing out of a file renamed over
  // another by itself, which would hide a missing call.
  ASSERT_TRUE(c.write(target, contents));

  struct stat written {};
  ASSERT_EQ(::stat(target.c_str(), &written), 0);
  EXPECT_EQ(written.st_size, static_cast<off_t>(contents.size()));

  // Where the folder's page cache shows a plain write's bytes waiting, the
  // promised ones are on the disk.
  const bool disk_tells = testing::page_cache_tells_written_out(m_dir.path());
  if (disk_tells) {
    const auto pages = testing::page_cache_state(target);
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->dirty_pages, 0U) << "bytes still wait in the page cache";
    EXPECT_EQ(pages->writeback_pages, 0U) << "bytes still on their way";
  }
  if (c.promise == Promise::WrittenOut) {
    // The file now at the target, asked whole once it held every byte, and
    // waited for.
    const std::vector<WriteOutCall> asked = calls();
    EXPECT_EQ(asked.size(), 1U) << "the kernel was asked to write the bytes out this many times";
    for (const WriteOutCall& call : asked) {
      EXPECT_EQ(call.inode, written.st_ino);
      EXPECT_EQ(call.size_at_call, static_cast<off_t>(contents.size()));
      EXPECT_EQ(call.offset, 0);
      EXPECT_EQ(call.count, 0) << "to the end of the file";
      EXPECT_EQ(call.flags & (SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER),
                static_cast<unsigned>(SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
    }
  } else if (!disk_tells) {
    GTEST_SKIP() << "the page cache of " << m_dir.path() << " cannot tell bytes on the disk from waiting ones";
  }
}

INSTANTIATE_TEST_SUITE_P(
    SafeWriter, WrittenOut,
    ::testing::Values(WriteCase{"AtomicBeforeAFlush", syncsafe_write_atomic_before_flush, Promise::WrittenOut},
                      WriteCase{"Atomic", syncsafe_write_atomic, Promise::Flushed},
                      WriteCase{"Durable", syncsafe_write_durable, Promise::Flushed}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::syncsafe
