#include <gtest/gtest.h>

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
  EXPECT_NE(random_vector(32), random_vector(32));
}

}  // namespace
}  // namespace tavik::crypto
