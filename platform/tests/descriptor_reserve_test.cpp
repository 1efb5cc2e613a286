#include "tavik/platform/descriptor_reserve.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace tavik::platform {
namespace {

TEST(DescriptorReserve, TheLastDescriptorsBelowTheOpenFileLimitAreTheReserve) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  // Room for 20 more descriptors, the last 8 of them the reserve.
  rlimit lowered = before;
  lowered.rlim_cur = static_cast<rlim_t>(probe) + 20;
  ASSERT_LE(lowered.rlim_cur, before.rlim_cur);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> opened{probe};
  std::vector<bool> in_reserve{in_descriptor_reserve(probe, 8)};
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    opened.push_back(fd);
    in_reserve.push_back(in_descriptor_reserve(fd, 8));
  }
  const bool none_without_reserve = !in_descriptor_reserve(opened.back(), 0);
  for (const int fd : opened) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

  // Opened until none was left: the last one is the highest below the limit.
  ASSERT_EQ(opened.back(), probe + 19);
  for (std::size_t i = 0; i < opened.size(); ++i) {
    EXPECT_EQ(in_reserve[i], opened[i] >= probe + 12) << opened[i];
  }
  EXPECT_TRUE(none_without_reserve);
  EXPECT_FALSE(in_descriptor_reserve(-1, 8));
}

}  // namespace
}  // namespace tavik::platform
