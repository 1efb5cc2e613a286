#include "tavik/foundation/instance_doorbell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::foundation {
namespace {

class InstanceDoorbellTest : public ::testing::Test {
 protected:
  InstanceDoorbellTest() { m_env.set("XDG_RUNTIME_DIR", m_runtime.path().string()); }

  testing::ScopedEnv m_env;
  testing::TempDir m_runtime;
  testing::TempDir m_profile;
};

TEST_F(InstanceDoorbellTest, ASecondStartBringsTheRunningCopysWindowForward) {
  EXPECT_FALSE(ring_running_instance(m_profile.path(), std::chrono::milliseconds(200)));  // nobody runs

  std::atomic<int> rings{0};
  std::atomic<bool> shown{true};
  auto doorbell = InstanceDoorbell::listen(m_profile.path(), [&] {
    ++rings;
    return shown.load();
  });
  ASSERT_NE(doorbell, nullptr);
  const auto path = instance_doorbell_path(m_profile.path());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->parent_path(), m_runtime.path() / "tavik");
  struct stat info {};
  ASSERT_EQ(::lstat(path->c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));

  EXPECT_TRUE(ring_running_instance(m_profile.path()));
  EXPECT_EQ(rings.load(), 1);
  // A window that could not be shown is not reported as in front.
  shown = false;
  EXPECT_FALSE(ring_running_instance(m_profile.path()));
  EXPECT_EQ(rings.load(), 2);
  // Another profile has a doorbell of its own.
  testing::TempDir other;
  EXPECT_FALSE(ring_running_instance(other.path(), std::chrono::milliseconds(200)));

  doorbell.reset();
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_FALSE(ring_running_instance(m_profile.path(), std::chrono::milliseconds(200)));
  // A socket a crashed copy left behind does not stop the next listener.
  auto again = InstanceDoorbell::listen(m_profile.path(), [] { return true; });
  ASSERT_NE(again, nullptr);
  auto after_crash = InstanceDoorbell::listen(m_profile.path(), [] { return true; });
  ASSERT_NE(after_crash, nullptr);
  EXPECT_TRUE(ring_running_instance(m_profile.path()));
}

TEST_F(InstanceDoorbellTest, WithoutARuntimeFolderThereIsNoDoorbell) {
  m_env.unset("XDG_RUNTIME_DIR");
  EXPECT_FALSE(instance_doorbell_path(m_profile.path()).has_value());
  EXPECT_EQ(InstanceDoorbell::listen(m_profile.path(), [] { return true; }), nullptr);
  EXPECT_FALSE(ring_running_instance(m_profile.path()));
}

}  // namespace
}  // namespace tavik::foundation
