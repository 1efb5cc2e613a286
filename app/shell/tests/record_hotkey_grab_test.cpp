// The record hotkey's key grab on a private X server, pressed through
// xdotool. GTK holds one display per process, so the grab runs in a child
// process of this test binary with a display of its own.

#include "record_hotkey_wiring.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "private_display.h"
#include "x11_key_holder.h"

namespace tavik::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* CHILD_VARIABLE = "TAVIK_HOTKEY_GRAB_CHILD";

// Runs a program with the given DISPLAY to its end (bounded); its exit code.
std::optional<int> run_with_display(std::vector<std::string> args, const std::string& display,
                                    std::chrono::seconds limit = 20s) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv("DISPLAY", display.c_str(), 1);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

// Dispatches GTK events until `done` or the limit.
bool iterate_until(const std::function<bool()>& done, std::chrono::seconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The child's part: a display without X11 refuses the hotkey, then on the
// private X server Control+Alt+R pressed by xdotool reaches the callback,
// a release lets it go, and a combination another client holds is refused.
TEST(RecordHotkeyGrab, Child) {
  const char* display = std::getenv(CHILD_VARIABLE);
  if (display == nullptr) GTEST_SKIP() << "runs as the child of RecordHotkeyGrab.AKeyPressOnXReachesTheAction";

  int presses = 0;
  RecordHotkeyGrab grab([&] { ++presses; });
  // No display opened yet: nothing can grab keys here.
  auto refused = grab.set(std::string("Control+Alt+R"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("The record hotkey is not available")) << refused.error().text();
  // The text is checked first, whatever the display.
  auto invalid = grab.set(std::string("F9"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "F9 needs a modifier (Control, Alt, Shift or Super)");

  ::setenv("DISPLAY", display, 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto registered = grab.set(std::string("Control+Alt+R"));
  ASSERT_TRUE(registered) << registered.error().text();
  EXPECT_EQ(grab.grabbed(), std::optional<std::string>("<Control><Alt>r"));
  ASSERT_EQ(run_with_display({"xdotool", "key", "ctrl+alt+r"}, display), std::optional<int>(0));
  ASSERT_TRUE(iterate_until([&] { return presses == 1; }));

  // None releases the grab.
  ASSERT_TRUE(grab.set(std::nullopt));
  EXPECT_FALSE(grab.grabbed());

  // Another program holds Control+Alt+T: the setting is refused with the
  // text the page shows, and no hotkey stays grabbed.
  X11KeyHolder other(display, "t");
  ASSERT_TRUE(other.holding());
  auto held = grab.set(std::string("Control+Alt+T"));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind(), foundation::AppErrorKind::Config);
  EXPECT_EQ(held.error().text(), "Another app already uses Control+Alt+T. Pick a different combination.");
  EXPECT_FALSE(grab.grabbed());
}

TEST(RecordHotkeyGrab, AKeyPressOnXReachesTheAction) {
  if (std::getenv(CHILD_VARIABLE) != nullptr) GTEST_SKIP();
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ::setenv(CHILD_VARIABLE, display.name().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  const char* saved_display = std::getenv("DISPLAY");
  const std::string before = saved_display != nullptr ? saved_display : "";
  ::unsetenv("DISPLAY");
  pid_t pid = -1;
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=RecordHotkeyGrab.Child";
  char* argv[] = {self.data(), filter.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::unsetenv(CHILD_VARIABLE);
  if (!before.empty()) ::setenv("DISPLAY", before.c_str(), 1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's own output shows which check failed";
}

}  // namespace
}  // namespace tavik::shell
