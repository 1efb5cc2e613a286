// The tray's icon: the logo written once into an icon-theme folder, and the
// indicator given its name and that folder as its icon-theme path, and its
// tooltip, as a tray host reads them on a private session bus.

#include "tray.h"

#include "private_display.h"
#include "private_session_bus.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tavik/shell/assets.h"
#include "tavik/testing/exit_with_failures.h"
#include "tavik/testing/temp_dir.h"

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
  tavik::testing::TempDir dir;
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

// Runs in a process of its own: the indicator's look-up of the session bus
// answers on the main loop when it will, and once this test's X server is
// gone it would end whichever later test turned the loop.
void indicator_scenario() {
  tavik::testing::TempDir dir;
  const auto folder = install_tray_icon(logo(), dir / "icons");
  ASSERT_TRUE(folder) << folder.error();
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  int quits = 0;
  {
    Tray tray([] {}, [&] { ++quits; }, "tavik", *folder);
    ASSERT_TRUE(tray.set_enabled(true));
    EXPECT_EQ(tray_icon_property("IconName"), "tavik");
    EXPECT_EQ(tray_icon_property("IconThemePath"), folder->string());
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

TEST(TrayIcon, TheIndicatorNamesTheIconInItsThemeFolderAndQuitWaitsForTheMenu) {
  EXPECT_EXIT(
      {
        indicator_scenario();
        ::tavik::testing::exit_with_failures();
      },
      ::testing::ExitedWithCode(0), ".*");
}

// An icon switched on tells the recording state of that moment, read from
// its source when it is made; the snapshots that follow keep it current.
void state_scenario() {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  std::string state = "recording";
  Tray tray([] {}, [] {}, "tavik", {}, [&state] { return state; });
  struct Step {
    const char* what;
    std::string state;  // the recording's state when the step runs
    bool switch_on_again;
    const char* tooltip;
  };
  const std::vector<Step> steps = {
      {"switched on during a recording", "recording", true, "Tavik — recording"},
      {"the recording pauses", "paused", false, "Tavik — paused"},
      {"switched off and on while paused", "paused", true, "Tavik — paused"},
      {"switched off and on once the recording stopped", "idle", true, "Tavik — idle"},
      {"switched off and on during the next recording", "recording", true, "Tavik — recording"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    state = step.state;
    if (step.switch_on_again) {
      ASSERT_TRUE(tray.set_enabled(false));
      EXPECT_EQ(tray_icon_property("Title", false), std::nullopt) << "a switched-off icon publishes nothing";
      ASSERT_TRUE(tray.set_enabled(true));
    } else {
      tray.update_for_state(step.state);
    }
    EXPECT_EQ(tray_icon_property("Title"), step.tooltip);
  }
  // Switching on an icon that is there changes nothing.
  state = "idle";
  ASSERT_TRUE(tray.set_enabled(true));
  EXPECT_EQ(tray_icon_property("Title"), "Tavik — recording");
  ASSERT_TRUE(tray.set_enabled(false));

  Tray without_source([] {}, [] {}, "tavik");
  ASSERT_TRUE(without_source.set_enabled(true));
  EXPECT_EQ(tray_icon_property("Title"), "Tavik — idle");
}

TEST(TrayIcon, AnIconSwitchedOnTellsTheRecordingStateOfThatMoment) {
  EXPECT_EXIT(
      {
        state_scenario();
        ::tavik::testing::exit_with_failures();
      },
      ::testing::ExitedWithCode(0), ".*");
}

}  // namespace
}  // namespace tavik::shell
