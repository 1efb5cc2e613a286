#include "tavik/shell/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>
#include <thread>

#include "fake_page.h"
#include "tavik/commands/update_check.h"
#include "tavik/foundation/build_revision.h"
#include "tavik/json/json.h"
#include "tavik/mcp/mcp_server.h"
#include "tavik/mcp/testing/raw_http.h"
#include "tavik/shell/command_table.h"
#include "tavik/testing/leased_port.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/vault_services.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

// The application as main() assembles it, over a temporary profile.
class AssembledApplication : public ::testing::Test {
 protected:
  AssembledApplication() {
    AppOptions options;
    options.state = foundation::new_app_state(m_profile.path());
    m_state = options.state;
    options.vault = std::make_shared<vault::VaultHost>();
    options.vault->app = options.state;
    options.vault->vault = std::make_shared<vault::VaultState>();
    m_app = std::make_unique<Application>(std::move(options));
  }

  ::tavik::testing::TempDir m_profile;
  std::shared_ptr<foundation::AppState> m_state;
  std::unique_ptr<Application> m_app;
};

// Every command of the table has its handler except these, whose bodies
// have not landed yet. Whoever registers one takes its name off the list; a
// handler that goes missing fails here.
TEST_F(AssembledApplication, EveryCommandButTheListedOnesHasAHandler) {
  // In table order.
  const std::vector<std::string_view> unserved = {};
  std::vector<std::string_view> missing;
  for (const CommandEntry& command : command_table()) {
    if (!m_app->commands().has_handler(command.name)) missing.push_back(command.name);
  }
  EXPECT_EQ(missing, unserved);
  std::cout << "command handlers registered: " << command_table().size() - missing.size() << " of "
            << command_table().size() << "\n";
  EXPECT_EQ(m_app->commands().handler_count(), command_table().size() - missing.size())
      << "every handler serves a command of the table";
}

// Events the application's own listeners heard, with a bounded wait.
class HeardEvents {
 public:
  void listen(EventHub& hub, const std::string& name) {
    hub.listen(name, [this, name](const json::Value& payload) {
      std::lock_guard lock(m_mutex);
      m_heard.emplace_back(name, payload);
    });
  }
  std::vector<std::pair<std::string, json::Value>> wait_for_one() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(m_mutex);
        if (!m_heard.empty()) return m_heard;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::string, json::Value>> m_heard;
};

// A meter that cannot run tells the page why through the shell's named
// event emitter: its payload is the failure's text as a JSON string.
TEST_F(AssembledApplication, AMeterFailureReachesThePageAsANamedEventWithItsText) {
  HeardEvents heard;
  heard.listen(m_app->events(), "mic-meter-error:r1");
  auto page = std::make_shared<testing::FakePage>();
  m_app->commands().handle(
      Call{"start_mic_meter", json::parse(R"({"requestId":"r1","sourceId":4242424242})").value(), "main", page});
  const auto events = heard.wait_for_one();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].second.is_string());
  EXPECT_FALSE(events[0].second.as_string().empty());
}

// The vault's opening and closing start and stop the MCP server in the
// assembled application, and an MCP request reaches the library through it.
TEST_F(AssembledApplication, TheMcpServerFollowsTheVault) {
  // The server binds it at the unlock: a port no test beside this one takes.
  const std::uint16_t port = tavik::testing::lease_port();
  ASSERT_TRUE(foundation::modify_machine_settings(*m_state, [port](foundation::MachineSettings& s) {
                s.mcp_enabled = true;
                s.mcp_port = port;
              }).has_value());
  const auto call = [&](std::string_view name) {
    auto page = std::make_shared<testing::FakePage>();
    m_app->commands().handle(Call{std::string(name), json::Value(json::Object{}), "main", page});
    for (int i = 0; i < 6000 && page->answers().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto answers = page->answers();
    return answers.empty() ? std::string("no answer") : answers.front();
  };
  EXPECT_NE(call("mcp_status").find("\"running\":false"), std::string::npos);
  const std::string opened = call("init_vault_machine_mode");
  ASSERT_EQ(opened.find("\"err\""), std::string::npos) << opened;
  const std::string status = call("mcp_status");
  ASSERT_NE(status.find("\"running\":true"), std::string::npos) << status;
  const std::size_t at = status.find("\"token\":\"") + 9;
  const std::string token = status.substr(at, status.find('"', at) - at);
  const auto answer = mcp::testing::parse_answer(mcp::testing::round_trip(
      port, mcp::testing::post(port, R"({"id":1,"method":"tools/call","params":{"name":"list_sessions"}})",
                               "Authorization: Bearer " + token + "\r\n")));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}],"isError":false}})");
  const std::string locked = call("lock_vault");
  ASSERT_EQ(locked.find("\"err\""), std::string::npos) << locked;
  EXPECT_NE(call("mcp_status").find("\"running\":false"), std::string::npos);
}

// A finalize resumed after the label gate reports its progress on the
// session's progress event through the shell's emitter.
TEST_F(AssembledApplication, AResumedFinalizeReportsItsProgressToThePage) {
  std::filesystem::create_directories(m_profile / "sessions" / "tavik-1");
  HeardEvents heard;
  heard.listen(m_app->events(), "tavik://session/tavik-1/progress");
  auto page = std::make_shared<testing::FakePage>();
  m_app->commands().handle(Call{"recording_resume_finalize",
                                json::parse(R"({"req":{"session_id":"tavik-1","skip_label_gate":true}})").value(),
                                "main", page});
  const auto events = heard.wait_for_one();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(json::write(events[0].second).value(), R"({"message":"resuming","progress":0.7,"stage":"finalizing"})");
  for (int i = 0; i < 3000 && page->answers().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
