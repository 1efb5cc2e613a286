#include "tavik/shell/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "tavik/shell/command_table.h"

namespace tavik::shell {
namespace {

TEST(ApplicationTest, ReportsHowManyCommandsHaveHandlers) {
  Application app{AppOptions{}};
  std::size_t served = 0;
  for (const CommandSpec& spec : command_table()) {
    if (app.commands().has_handler(spec.name)) ++served;
  }
  std::cout << "command handlers registered: " << served << " of " << command_table().size() << "\n";
  EXPECT_EQ(served, app.commands().handler_count());
  for (std::string_view name : {"build_info", "resolve_close_prompt", "set_clock_hour12", "show_main_window",
                                "show_mini_window", "unlock_vault", "vault_status", "set_provider"}) {
    EXPECT_TRUE(app.commands().has_handler(name)) << name;
  }
}

TEST(ApplicationTest, WithoutADisplayRunSaysSoAndFails) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  Application app{AppOptions{}};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app.run(), 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tavik: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
}

TEST(ApplicationTest, WindowOperationsBeforeTheWindowsExistFailWithoutWaiting) {
  Application app{AppOptions{}};
  auto op = [](WindowHost& host) { return show_window_by_mode(host); };
  EXPECT_EQ(app.window_op(op), std::unexpected(std::string("no windows")));
  WindowResult from_worker;
  std::thread([&] { from_worker = app.window_op(op); }).join();
  EXPECT_EQ(from_worker, std::unexpected(std::string("no windows")));
}

TEST(ApplicationTest, TheAutomationFlagIsReadAndOtherArgumentsIgnored) {
  char name[] = "tavik";
  char flag[] = "--automation";
  char other[] = "--unknown";
  char* with[] = {name, other, flag};
  char* without[] = {name, other};
  EXPECT_TRUE(parse_app_flags(with).automation);
  EXPECT_FALSE(parse_app_flags(without).automation);
}

}  // namespace
}  // namespace tavik::shell
