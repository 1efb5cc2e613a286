/*
 * Exercises the doorbell end to end over a real Unix socket: one side listens for a profile
 * folder, the other rings it, and the callback's answer comes back as the ring's result. Listener
 * and ringer live in the same process and find each other only through the profile path and
 * XDG_RUNTIME_DIR, which the fixture points at a temporary folder. One test goes below the ringing
 * function and writes raw lines to the socket. The choice of launch token from the environment is
 * checked apart, without a socket.
 */
#include "tavik/foundation/instance_doorbell.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::foundation {
namespace {

class InstanceDoorbellTest : public ::testing::Test {
 protected:
  // The body runs once all members are built, so m_runtime already has its path here although it
  // is declared after m_env.
  InstanceDoorbellTest() { m_env.set("XDG_RUNTIME_DIR", m_runtime.path().string()); }

  testing::ScopedEnv m_env;
  testing::TempDir m_runtime;
  testing::TempDir m_profile;
};

TEST_F(InstanceDoorbellTest, ASecondStartBringsTheRunningCopysWindowForward) {
  EXPECT_FALSE(ring_running_instance(m_profile.path(), {}, std::chrono::milliseconds(200)));  // nobody runs

  // Atomic, so that the callback may run on another thread than the test's.
  std::atomic<int> rings{0};
  std::atomic<bool> shown{true};
  auto doorbell = InstanceDoorbell::listen(m_profile.path(), [&](std::string_view) {
    ++rings;
    return shown.load();
  });
  ASSERT_NE(doorbell, nullptr);
  const auto path = instance_doorbell_path(m_profile.path());
  ASSERT_TRUE(path.has_value());
  // The socket lies under the runtime folder, not in the profile it stands for.
  EXPECT_EQ(path->parent_path(), m_runtime.path() / "tavik");
  struct stat info {};
  // lstat does not follow links, so a symbolic link to a socket would fail the next check.
  ASSERT_EQ(::lstat(path->c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));

  EXPECT_TRUE(ring_running_instance(m_profile.path()));
  EXPECT_EQ(rings.load(), 1);
  // A window that could not be shown is not reported as in front.
  shown = false;
  EXPECT_FALSE(ring_running_instance(m_profile.path()));
  // The count tells a refusal from a ring that reached nobody: both return false, but here the
  // callback did run.
  EXPECT_EQ(rings.load(), 2);
  // Another profile has a doorbell of its own.
  testing::TempDir other;
  EXPECT_FALSE(ring_running_instance(other.path(), {}, std::chrono::milliseconds(200)));

  // Destroying the doorbell removes its socket file; path is a copy of its own and can still be
  // checked.
  doorbell.reset();
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_FALSE(ring_running_instance(m_profile.path(), {}, std::chrono::milliseconds(200)));
  // A socket a crashed copy left behind does not stop the next listener.
  auto again = InstanceDoorbell::listen(m_profile.path(), [](std::string_view) { return true; });
  ASSERT_NE(again, nullptr);
  auto after_crash = InstanceDoorbell::listen(m_profile.path(), [](std::string_view) { return true; });
  ASSERT_NE(after_crash, nullptr);
  EXPECT_TRUE(ring_running_instance(m_profile.path()));
}

// The second start's launch token reaches the running copy, which hands
// it to the window system with its window; what is not a token (a space, a
// control character, more than the limit) never arrives as one.
TEST_F(InstanceDoorbellTest, TheSecondStartsLaunchTokenReachesTheRunningCopy) {
  std::mutex mutex;
  std::vector<std::string> tokens;
  // Declared after the mutex and the vector its callback refers to, so it is destroyed before
  // them.
  auto doorbell = InstanceDoorbell::listen(m_profile.path(), [&](std::string_view token) {
    std::lock_guard lock(mutex);
    tokens.emplace_back(token);
    return true;
  });
  ASSERT_NE(doorbell, nullptr);
  const std::string x11 = "xfce4-panel/|usr|bin|tavik/1234-0-desk_TIME4242";
  const std::string longest(ACTIVATION_TOKEN_MAX_BYTES, 'k');
  // The limit is inclusive: a token of exactly ACTIVATION_TOKEN_MAX_BYTES arrives whole, one byte
  // more arrives as empty. A bad token costs only itself, as the ring still succeeds.
  for (const std::string& token : {x11, std::string("a"), longest, std::string(), std::string("two words"),
                                   std::string("tab\there"), longest + "k"}) {
    EXPECT_TRUE(ring_running_instance(m_profile.path(), token)) << token;
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(tokens, (std::vector<std::string>{x11, "a", longest, "", "", "", ""}));
}

// A line that is not a ring is not answered, and moves nothing.
TEST_F(InstanceDoorbellTest, ALineThatIsNoRingIsNotAnswered) {
  std::atomic<int> rings{0};
  auto doorbell = InstanceDoorbell::listen(m_profile.path(), [&](std::string_view) {
    ++rings;
    return true;
  });
  ASSERT_NE(doorbell, nullptr);
  const auto path = instance_doorbell_path(m_profile.path());
  ASSERT_TRUE(path.has_value());
  // On the wire the rule is stricter than through ring_running_instance: there "two words" still
  // rings with an empty token, here it rings nothing. "raise " has no newline, so it never becomes
  // a full line.
  for (const std::string line : {"raise two words\n", "raise\x01\n", "raised\n", "raise ", "hello\n"}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path->c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    ::shutdown(fd, SHUT_WR);
    char answer[8] = {};
    // Zero means the listener closed the connection without sending a byte; an answer would give a
    // positive count, an error -1.
    EXPECT_EQ(::recv(fd, answer, sizeof answer, 0), 0) << line;
    ::close(fd);
  }
  EXPECT_EQ(rings.load(), 0);
}

TEST(LaunchActivationToken, IsTheWaylandTokenElseTheStartupIdWhenEitherIsAToken) {
  testing::ScopedEnv env;
  // Both are cleared first, since the environment the tests run in may have set them.
  env.unset("XDG_ACTIVATION_TOKEN");
  env.unset("DESKTOP_STARTUP_ID");
  EXPECT_EQ(launch_activation_token(), "");
  env.set("DESKTOP_STARTUP_ID", "launcher/tavik/1-0-desk_TIME77");
  EXPECT_EQ(launch_activation_token(), "launcher/tavik/1-0-desk_TIME77");
  env.set("XDG_ACTIVATION_TOKEN", "wayland-token-1");
  EXPECT_EQ(launch_activation_token(), "wayland-token-1");
  // A malformed value counts as absent, so the startup id set earlier is used again.
  env.set("XDG_ACTIVATION_TOKEN", "not a token");
  EXPECT_EQ(launch_activation_token(), "launcher/tavik/1-0-desk_TIME77");
}

TEST_F(InstanceDoorbellTest, WithoutARuntimeFolderThereIsNoDoorbell) {
  // Undoes what the fixture's constructor set; path, listener and ring must then each report
  // failure by their return value.
  m_env.unset("XDG_RUNTIME_DIR");
  EXPECT_FALSE(instance_doorbell_path(m_profile.path()).has_value());
  EXPECT_EQ(InstanceDoorbell::listen(m_profile.path(), [](std::string_view) { return true; }), nullptr);
  EXPECT_FALSE(ring_running_instance(m_profile.path()));
}

}  // namespace
}  // namespace tavik::foundation
