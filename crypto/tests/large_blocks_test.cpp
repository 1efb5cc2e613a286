/*
 * Checks when a released large block is handed out again, by comparing pointers, reading leftover
 * bytes and watching the kept byte count. The functions take no pool object, so blocks one test
 * releases can still be kept when the next begins; counts are therefore compared with GE or with
 * an earlier reading, except right after drop_kept_large_blocks. Direct releases pass the size the
 * block was requested with.
 */
#include "tavik/crypto/large_blocks.h"
#include "tavik/crypto/testing/kept_large_blocks.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tavik/crypto/secret.h"

namespace tavik::crypto {
namespace {

// 300 s of 16 kHz mono 16-bit samples: 300 * 16,000 * 2 = 9,600,000.
constexpr std::size_t FILE_BYTES = 9'600'000;  // one five-minute track

TEST(LargeBlocksTest, AReleasedBlockServesTheNextRequestOfItsSize) {
  void* first = allocate_large_block(FILE_BYTES);
  std::memset(first, 0x5A, FILE_BYTES);
  release_large_block(first, FILE_BYTES);
  EXPECT_GE(kept_large_block_bytes(), FILE_BYTES);
  // A slightly smaller request fits the kept block; the kept bytes are
  // handed out again, not copied or remapped.
  void* second = allocate_large_block(FILE_BYTES - 4096);
  EXPECT_EQ(second, first);
  // The last byte of the smaller request still holds the old fill: reuse does not clear a block.
  EXPECT_EQ(static_cast<unsigned char*>(second)[FILE_BYTES - 4097], 0x5A);
  release_large_block(second, FILE_BYTES - 4096);
}

TEST(LargeBlocksTest, AKeptBlockIsNotHandedOutForAFarSmallerRequest) {
  void* big = allocate_large_block(4 * FILE_BYTES);
  release_large_block(big, 4 * FILE_BYTES);
  void* small = allocate_large_block(FILE_BYTES);
  EXPECT_NE(small, big);
  release_large_block(small, FILE_BYTES);
}

TEST(LargeBlocksTest, TwoLiveBlocksNeverShareMemory) {
  void* a = allocate_large_block(FILE_BYTES);
  release_large_block(a, FILE_BYTES);
  void* b = allocate_large_block(FILE_BYTES);
  void* c = allocate_large_block(FILE_BYTES);
  // One block of this size was just released, so b may take it, but c must then come from
  // elsewhere.
  EXPECT_NE(b, c);
  std::memset(b, 1, FILE_BYTES);
  std::memset(c, 2, FILE_BYTES);
  EXPECT_EQ(static_cast<unsigned char*>(b)[FILE_BYTES - 1], 1);
  release_large_block(b, FILE_BYTES);
  release_large_block(c, FILE_BYTES);
}

TEST(LargeBlocksTest, AReleasedSecretBufferIsWipedBeforeItsBlockIsKept) {
  const std::uint8_t* where = nullptr;
  {
    SecretBytes secret(FILE_BYTES);
    std::fill(secret.begin(), secret.end(), std::uint8_t{0xC3});
    where = secret.data();
  }
  void* again = allocate_large_block(FILE_BYTES);
  // Stops on a mismatch: another block could be a fresh, zeroed mapping, and the zero check below
  // would pass without any wipe.
  ASSERT_EQ(again, static_cast<const void*>(where));
  const auto* bytes = static_cast<const unsigned char*>(again);
  EXPECT_TRUE(std::all_of(bytes, bytes + FILE_BYTES, [](unsigned char b) { return b == 0; }));
  release_large_block(again, FILE_BYTES);
}

TEST(LargeBlocksTest, DroppedBlocksAreNoLongerKept) {
  void* block = allocate_large_block(FILE_BYTES);
  std::memset(block, 0x11, FILE_BYTES);
  release_large_block(block, FILE_BYTES);
  // With nothing kept, the zero count after the drop would prove nothing.
  ASSERT_GE(kept_large_block_bytes(), FILE_BYTES);
  drop_kept_large_blocks();
  EXPECT_EQ(kept_large_block_bytes(), 0u);
  // The next block is a fresh mapping: the kernel hands it out zeroed.
  auto* fresh = static_cast<unsigned char*>(allocate_large_block(FILE_BYTES));
  EXPECT_TRUE(std::all_of(fresh, fresh + FILE_BYTES, [](unsigned char b) { return b == 0; }));
  release_large_block(fresh, FILE_BYTES);
}

// Pages of `bytes` bytes from `start` that are in memory.
std::size_t resident_pages(const void* start, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 9,600,000 bytes need 2344 entries, the last
  // page only partly used.
  std::vector<unsigned char> in_core((bytes + page - 1) / page);
  // A failed query, such as one for a start off a page boundary, counts as 0 pages and so fails
  // the caller's comparison.
  if (::mincore(const_cast<void*>(start), bytes, in_core.data()) != 0) return 0;
  // Only the lowest bit of each entry tells residency; the others are reserved.
  return static_cast<std::size_t>(std::count_if(in_core.begin(), in_core.end(), [](unsigned char b) { return b & 1; }));
}

TEST(LargeBlocksTest, AFreshBlockHasItsPagesInBeforeItIsWritten) {
#ifndef MADV_POPULATE_WRITE
  GTEST_SKIP() << "no MADV_POPULATE_WRITE in these headers";
#else
  {
    // Older kernels refuse the advice; their blocks fault in as written.
    void* probe = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const int advised = ::madvise(probe, 4096, MADV_POPULATE_WRITE);
    ::munmap(probe, 4096);
    if (advised != 0) GTEST_SKIP() << "this kernel does not populate on advice";
  }
  // A kept block could have its pages in from earlier writes, so the test needs a new mapping.
  drop_kept_large_blocks();
  void* block = allocate_large_block(FILE_BYTES);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(resident_pages(block, FILE_BYTES), (FILE_BYTES + page - 1) / page);
  release_large_block(block, FILE_BYTES);
#endif
}

TEST(LargeBlocksTest, SmallBuffersUseTheOrdinaryAllocator) {
  const std::size_t kept = kept_large_block_bytes();
  void* small = allocate_large_block(4096);
  std::memset(small, 7, 4096);
  release_large_block(small, 4096);
  EXPECT_EQ(kept_large_block_bytes(), kept);
}

}  // namespace
}  // namespace tavik::crypto
