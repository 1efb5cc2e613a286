/*
 * Checks the host name lookup against gethostname, and checks that a scoped test double replaces
 * the answer only until it is destroyed.
 */
#include "tavik/platform/host_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tavik::platform {
namespace {

TEST(HostName, MatchesTheSystemName) {
  // Zeroing the buffer and holding back its last byte keep the name terminated even if gethostname
  // cuts it short.
  char buffer[256] = {};
  ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
  const auto name = host_name();
  if (buffer[0] == '\0') {
    EXPECT_FALSE(name.has_value());
  } else {
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, buffer);
  }
}

TEST(HostName, TestDoubleReplacesTheAnswerWhileItLives) {
  const auto before = host_name();
  {
    ScopedHostNameForTests fake(std::string("Büro.corp"));
    EXPECT_EQ(host_name(), std::optional<std::string>("Büro.corp"));
  }
  {
    ScopedHostNameForTests none(std::nullopt);
    EXPECT_FALSE(host_name().has_value());
  }
  EXPECT_EQ(host_name(), before);
}

}  // namespace
}  // namespace tavik::platform
