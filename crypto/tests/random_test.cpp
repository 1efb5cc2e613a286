/*
 * Checks the random source for repeats between draws, between threads and across a fork, and the
 * scoped replacement of that source. Real draws are judged by inequality or by a count of zeros;
 * only the fixed source has known bytes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "tavik/crypto/random.h"

namespace tavik::crypto {
namespace {

TEST(RandomTest, DrawsDifferAndFillTheWholeBuffer) {
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 64; ++i) seen.insert(random_vector(16));
  EXPECT_EQ(seen.size(), 64u);

  // A large buffer is not left with a long run of untouched zeros.
  std::vector<std::uint8_t> big(1 << 20, 0);
  random_bytes(big);
  std::size_t zeros = 0;
  for (std::uint8_t b : big) zeros += b == 0 ? 1 : 0;
  // About 1 byte in 256 is zero by chance: 4096 of 1,048,576. The limit is twice that, 8192.
  EXPECT_LT(zeros, big.size() / 128);
}

TEST(RandomTest, ScopedSourceAppliesToTheCallingThreadOnly) {
  {
    ScopedRandomSource fixed([](std::span<std::uint8_t> out) {
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
    });
    EXPECT_EQ(random_vector(4), (std::vector<std::uint8_t>{0, 1, 2, 3}));
    std::vector<std::uint8_t> other_thread;
    std::thread([&] { other_thread = random_vector(32); }).join();
    EXPECT_NE(other_thread, random_vector(32));
  }
  // Still in place, the fixed source would give two equal vectors here.
  EXPECT_NE(random_vector(32), random_vector(32));
}

TEST(RandomTest, ForkedChildDoesNotRepeatItsParentsBytes) {
  (void)random_vector(16);  // the parent has bytes buffered now
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto bytes = random_vector(16);
    const bool written = ::write(fds[1], bytes.data(), bytes.size()) == 16;
    ::_exit(written ? 0 : 1);
  }
  // Parent and child each draw 16 bytes after the fork, so a buffer copied by the fork and served
  // unchanged would give equal vectors.
  const auto parent = random_vector(16);
  std::vector<std::uint8_t> from_child(16);
  ASSERT_EQ(::read(fds[0], from_child.data(), from_child.size()), 16);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_NE(parent, from_child);
}

}  // namespace
}  // namespace tavik::crypto
