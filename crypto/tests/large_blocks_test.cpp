#include "tavik/crypto/large_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tavik/crypto/secret.h"

namespace tavik::crypto {
namespace {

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
  ASSERT_EQ(again, static_cast<const void*>(where));
  const auto* bytes = static_cast<const unsigned char*>(again);
  EXPECT_TRUE(std::all_of(bytes, bytes + FILE_BYTES, [](unsigned char b) { return b == 0; }));
  release_large_block(again, FILE_BYTES);
}

TEST(LargeBlocksTest, DroppedBlocksAreNoLongerKept) {
  void* block = allocate_large_block(FILE_BYTES);
  std::memset(block, 0x11, FILE_BYTES);
  release_large_block(block, FILE_BYTES);
  ASSERT_GE(kept_large_block_bytes(), FILE_BYTES);
  drop_kept_large_blocks();
  EXPECT_EQ(kept_large_block_bytes(), 0u);
  // The next block is a fresh mapping: the kernel hands it out zeroed.
  auto* fresh = static_cast<unsigned char*>(allocate_large_block(FILE_BYTES));
  EXPECT_TRUE(std::all_of(fresh, fresh + FILE_BYTES, [](unsigned char b) { return b == 0; }));
  release_large_block(fresh, FILE_BYTES);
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
