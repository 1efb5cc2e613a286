#include "tavik/shell/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "fake_page.h"
#include "tavik/commands/update_check.h"
#include "tavik/foundation/build_revision.h"
#include "tavik/shell/command_table.h"

namespace tavik::shell {
namespace {

TEST(ApplicationTest, ReportsHowManyCommandsHaveHandlers) {
  Application app{AppOptions{}};
  std::size_t served = 0;
  for (const CommandEntry& command : command_table()) {
    if (app.commands().has_handler(command.name)) ++served;
  }
  std::cout << "command handlers registered: " << served << " of " << command_table().size() << "\n";
  EXPECT_EQ(served, app.commands().handler_count());
  for (std::string_view name : {"build_info", "resolve_close_prompt", "set_clock_hour12", "show_main_window",
                                "show_mini_window", "unlock_vault", "vault_status", "set_provider"}) {
    EXPECT_TRUE(app.commands().has_handler(name)) << name;
  }
  // The settings, profile, first-run and application commands.
  for (std::string_view name :
       {"read_settings",      "update_settings",    "machine_settings",   "update_machine_settings",
        "list_audio_sources", "list_css_themes",    "read_css_theme",     "bootstrap_status",
        "bootstrap_set",      "env_profile_dir",    "open_profile_dir",   "pick_directory",
        "probe_profile_dir",  "switch_profile",     "move_profile",       "eula_status",
        "consent_status",     "accept_eula",        "accept_consent",     "onboarding_plan",
        "onboarding_apply",   "onboarding_finish",  "check_for_update",   "open_external",
        "open_logs_dir",      "ai_jobs_list",       "mcp_apply",          "mcp_regenerate_token",
        "mcp_status",         "voice_model_status", "linux_firewall_hint"}) {
    EXPECT_TRUE(app.commands().has_handler(name)) << name;
  }
}

// The application's own commands answered by the assembled dispatcher.
TEST(ApplicationTest, BuildInfoAndTheClockStyleAnswerThroughTheDispatcher) {
  Application app{AppOptions{}};
  const auto call = [&app](std::string name, std::string args) {
    auto page = std::make_shared<testing::FakePage>();
    app.commands().handle(Call{std::move(name), json::parse(args).value(), "main", page});
    return page->answers();
  };
  // The version is the one the update check reports as current.
  const std::string build = R"({"ok":{"version":")" + commands::UpdateCheckOptions{}.current_version + R"(","sha":")" +
                            foundation::APP_BUILD_SHA + R"(","tagged":)" +
                            (foundation::APP_BUILD_TAGGED ? "true" : "false") + "}}";
  EXPECT_EQ(call("build_info", "{}"), std::vector<std::string>{build});
  EXPECT_EQ(call("build_info", R"({"ignored":1})"), std::vector<std::string>{build});

  // 12-hour until the page says otherwise; a wrong kind changes nothing.
  EXPECT_TRUE(app.clock().hour12());
  EXPECT_EQ(call("set_clock_hour12", R"({"hour12":false})"), std::vector<std::string>{R"({"ok":null})"});
  EXPECT_FALSE(app.clock().hour12());
  const auto refused = call("set_clock_hour12", R"({"hour12":1})");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].starts_with(R"({"err":"invalid args `hour12` for command `set_clock_hour12`)")) << refused[0];
  EXPECT_FALSE(app.clock().hour12());
  EXPECT_EQ(call("set_clock_hour12", R"({"hour12":true})"), std::vector<std::string>{R"({"ok":null})"});
  EXPECT_TRUE(app.clock().hour12());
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
