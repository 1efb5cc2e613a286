// The tray's icon: the logo written once into an icon-theme folder, and the
// indicator given its name and that folder as its icon-theme path.

#include "tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tavik/shell/assets.h"
#include "tavik/testing/temp_dir.h"

extern char** environ;

namespace tavik::shell {
namespace {

namespace fs = std::filesystem;

std::string logo() { return asset_lookup(embedded_asset_table(), "/tavik-logo.png").value_or(std::string()); }

int width_of(const fs::path& png) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (pixbuf == nullptr) return -1;
  const int width = gdk_pixbuf_get_width(pixbuf);
  g_object_unref(pixbuf);
  return width;
}

TEST(TrayIcon, TheLogoIsWrittenOnceIntoAnIconThemeFolder) {
  testing::TempDir dir;
  ASSERT_FALSE(logo().empty());
  const auto folder = install_tray_icon(logo(), dir / "icons");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir / "icons");
  const fs::path themed = dir / "icons" / "hicolor" / "128x128" / "apps" / "tavik.png";
  EXPECT_EQ(width_of(themed), 128);
  EXPECT_EQ(width_of(dir / "icons" / "tavik.png"), 128);

  // A second start finds it in place and leaves it alone; a damaged copy is
  // written again.
  const auto written = fs::last_write_time(themed);
  ASSERT_TRUE(install_tray_icon(logo(), dir / "icons"));
  EXPECT_EQ(fs::last_write_time(themed), written);
  std::ofstream(themed) << "damaged";
  ASSERT_TRUE(install_tray_icon(logo(), dir / "icons"));
  EXPECT_EQ(width_of(themed), 128);

  const auto broken = install_tray_icon("not a png", dir / "other");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("tray icon: ")) << broken.error();
  EXPECT_FALSE(fs::exists(dir / "other"));
}

// A private X server for the one test that needs GTK.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    std::string program = "Xvfb";
    std::string displayfd = "-displayfd";
    std::string screen = "-screen";
    std::string zero = "0";
    std::string size = "640x480x24";
    std::string nolisten = "-nolisten";
    std::string tcp = "tcp";
    std::string fd_arg = fd_text;
    char* argv[] = {program.data(), displayfd.data(), fd_arg.data(), screen.data(), zero.data(),
                    size.data(),    nolisten.data(),  tcp.data(),    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int spawned = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      m_pid = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) m_display = ":" + number;
  }
  ~PrivateDisplay() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& name() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

TEST(TrayIcon, TheIndicatorNamesTheIconInItsThemeFolderAndQuitWaitsForTheMenu) {
  testing::TempDir dir;
  const auto folder = install_tray_icon(logo(), dir / "icons");
  ASSERT_TRUE(folder) << folder.error();
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  int quits = 0;
  {
    Tray tray([] {}, [&] { ++quits; }, "tavik", *folder);
    ASSERT_TRUE(tray.set_enabled(true, "idle"));
    EXPECT_EQ(tray.indicator_icon(), "tavik");
    EXPECT_EQ(tray.indicator_icon_theme_path(), folder->string());
    // Quit chosen in the menu runs from the main loop, after the menu's own
    // handling has finished.
    tray.on_menu("tray_quit");
    EXPECT_EQ(quits, 0);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(quits, 1);
    // A choice still pending when the tray goes is dropped with it.
    tray.on_menu("tray_quit");
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace tavik::shell
