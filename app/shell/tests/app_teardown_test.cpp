// The application's teardown with commands still queued on its task pool:
// each runs with the application whole and answers as the whole application
// does, and the events it sends, and those of the work it queues in turn,
// reach the event hub's listeners. Every worker is held in a lock hook
// meanwhile, so the command runs among the pool's last tasks, after the
// teardown has begun.

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_page.h"
#include "shell_test_values.h"
#include "tavik/assistants/builtin_model.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/machine_settings.h"
#include "tavik/mcp/mcp_server.h"
#include "tavik/providers_http/model_catalogue.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/shell/app.h"
#include "tavik/testing/call_gate.h"
#include "tavik/testing/exit_with_failures.h"
#include "tavik/testing/leased_port.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_services.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

using ::tavik::testing::CallGate;

struct CommandCall {
  std::string command;
  std::string args;
};

// One command of a kind the pool's work reaches, its answer and the event
// it sends with the whole application (empty: none the test waits for),
// and a call that makes the state it acts on. "{port}" stands for the MCP
// server's port.
struct QueuedCommand {
  std::string kind;
  CommandCall call;
  std::string answer;
  std::string event;
  std::optional<CommandCall> prepare;
};

const std::vector<QueuedCommand>& queued_commands() {
  static const std::vector<QueuedCommand> rows = {
      {"recording", {"recording_snapshot", "{}"}, R"({"ok":null})", "", std::nullopt},
      {"windows", {"pick_directory", R"({"purpose":"profile-new"})"},
       testing::err(foundation::AppError::config("pick task failed: no windows")), "", std::nullopt},
      // The locks that hold the workers have locked the vault; its first
      // unlock makes the content key and shows its recovery words.
      {"vault", {"unlock_vault", R"({"passphrase":")" + std::string(testing::STRONG_PASSPHRASE) + R"("})"},
       R"({"ok":null})", "encryption:words_ready", std::nullopt},
      // With the vault locked the server does not run.
      {"mcp", {"mcp_apply", "{}"},
       R"({"ok":{"enabled":true,"running":false,"port":{port},"token":"","endpoint":"http://127.0.0.1:{port}/mcp",)"
       R"("claude_command":""}})",
       "", std::nullopt},
      // A queued download ends with its cancel.
      {"download", {"download_queue_cancel", R"({"id":")" + std::string(providers_http::BASE_EN_MODEL_ID) + R"("})"},
       R"({"ok":null})", "",
       CommandCall{"download_queue_enqueue",
                   R"({"kind":"asr","id":")" + std::string(providers_http::BASE_EN_MODEL_ID) + R"("})"}},
      // The deletion first stops the recording of the session, through the
      // application's recording control.
      {"library", {"delete_session", R"({"sessionId":"s-gone"})"},
       testing::err(foundation::AppError::session_not_found("s-gone")), "", std::nullopt},
  };
  return rows;
}

void PrintTo(const QueuedCommand& row, std::ostream* out) { *out << row.kind << " " << row.call.command; }

std::string with_port(std::string text, std::uint16_t port) {
  for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
    text.replace(at, 6, std::to_string(port));
  }
  return text;
}

// The events the event hub's listeners heard.
class EventsHeard {
 public:
  void listen(EventHub& hub, const std::string& event) {
    hub.listen(event, [this, event](const json::Value&) {
      std::lock_guard lock(m_mutex);
      m_heard.insert(event);
    });
  }
  bool heard(const std::string& event) {
    std::lock_guard lock(m_mutex);
    return m_heard.contains(event);
  }

 private:
  std::mutex m_mutex;
  std::set<std::string> m_heard;
};

class TeardownFixture : public ::testing::Test {
 protected:
  TeardownFixture() : m_params(vault::KdfParams{8192, 1, 1}) {
    sealfile::reset_key_store_for_tests();
    AppOptions options;
    options.state = foundation::new_app_state(m_profile.path());
    options.vault = std::make_shared<vault::VaultHost>();
    options.vault->app = options.state;
    // The vault's state outlives the application, as main()'s does.
    options.vault->vault = std::shared_ptr<vault::VaultState>(&m_vault, [](vault::VaultState*) {});
    EXPECT_TRUE(vault::create_vault(m_profile.path(), testing::STRONG_PASSPHRASE, m_vault));
    options.sync_port = 0;
    // The MCP server runs on a free loopback port while the vault is open,
    // bound again at each unlock: a port no test beside this one takes.
    m_mcp_port = ::tavik::testing::lease_port();
    EXPECT_TRUE(foundation::modify_machine_settings(*options.state, [this](foundation::MachineSettings& s) {
                  s.mcp_enabled = true;
                  s.mcp_port = m_mcp_port;
                }).has_value());
    m_app = std::make_unique<Application>(std::move(options));
  }
  ~TeardownFixture() override {
    m_app.reset();
    sealfile::reset_key_store_for_tests();
  }

  // The page's answer to one call (bounded wait).
  std::string call(const std::string& command, const std::string& args) {
    auto page = std::make_shared<testing::FakePage>();
    m_app->commands().handle(Call{command, json::parse(args).value(), "main", page});
    for (int i = 0; i < 3000 && page->answers().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return page->answers().empty() ? std::string("(no answer)") : page->answers().front();
  }

  // The row's command queued behind every worker held in a lock, and the
  // application torn down meanwhile.
  // `then`, when given, runs in each held lock once it goes on, while the
  // application is torn down.
  void teardown_with_the_command_queued(const QueuedCommand& row, std::function<void()> then = {}) {
    if (row.prepare) {
      ASSERT_EQ(call(row.prepare->command, row.prepare->args), R"({"ok":null})");
    }
    EventsHeard heard;
    if (!row.event.empty()) heard.listen(m_app->events(), row.event);
    // What every lock queues for the pool in its turn: the built-in model's
    // status, stopped with the vault.
    const std::string model_status(assistants::BUILTIN_CHANGED_EVENT);
    heard.listen(m_app->events(), model_status);
    auto held = std::make_shared<CallGate>();
    m_vault.add_lock_hook([held, then = std::move(then)] {
      held->pass();
      if (then) then();
    });
    held->arm();
    // As many as the pool may have workers: every one of them is busy.
    for (int i = 0; i < 8; ++i) {
      m_app->commands().handle(
          Call{"lock_vault", json::Value(json::Object{}), "main", std::make_shared<testing::FakePage>()});
    }
    ASSERT_TRUE(held->wait_entered(std::chrono::seconds(30)));
    auto page = std::make_shared<testing::FakePage>();
    m_app->commands().handle(
        Call{row.call.command, json::parse(with_port(row.call.args, m_mcp_port)).value(), "main", page});
    ASSERT_TRUE(page->answers().empty()) << "the command did not wait behind the locks";
    std::jthread opener([held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      held->open();
    });
    m_app.reset();
    const auto answers = page->answers();
    ASSERT_EQ(answers.size(), 1u);
    // Queued before the teardown began, it runs: "the application is
    // closing" is the answer only of a call handed over after the pool ended.
    EXPECT_EQ(answers.front(), with_port(row.answer, m_mcp_port)) << "not the answer of the whole application";
    if (!row.event.empty()) {
      EXPECT_TRUE(heard.heard(row.event)) << row.event << " reached no listener";
    }
    EXPECT_TRUE(heard.heard(model_status)) << "the locks' follow-up reached no listener";
  }

  ::tavik::testing::TempDir m_profile;
  vault::ScopedSealKdfParamsForTests m_params;
  vault::VaultState m_vault;
  std::uint16_t m_mcp_port = 0;
  std::unique_ptr<Application> m_app;
};

class ApplicationTeardown : public TeardownFixture, public ::testing::WithParamInterface<QueuedCommand> {};

class TeardownWhileCalling : public TeardownFixture {};

// Ends the scenario's process: 0 when every expectation held. The death
// test shows what the process wrote to standard error, so its failures go
// there.
[[noreturn]] void exit_with_the_scenarios_failures() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(), part.summary());
    }
  }
  ::tavik::testing::exit_with_failures();
}

// Each scenario runs in a process of its own: one whose teardown reaches a
// freed part ends there (with the address sanitizer's report in a
// sanitizer build), and the death test says so. What it wrote is matched
// by no regular expression: under the sanitizer, regexec matches nothing.
TEST_P(ApplicationTeardown, ACommandQueuedAtTeardownAnswersAsWithTheWholeApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        teardown_with_the_command_queued(GetParam());
        exit_with_the_scenarios_failures();
      },
      ::testing::ExitedWithCode(0), ::testing::_);
}

INSTANTIATE_TEST_SUITE_P(OfEachKind, ApplicationTeardown, ::testing::ValuesIn(queued_commands()),
                         [](const ::testing::TestParamInfo<QueuedCommand>& info) { return info.param.kind; });

// Tasks that ask for the UI thread while the application goes (a profile
// move that ends asks for the restart), among them tasks that were running
// when the teardown began: each call is queued and, run once the
// application has gone, does nothing.
TEST_F(TeardownWhileCalling, ACallForTheUiThreadMadeWhileTheApplicationGoesIsDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Application* app = m_app.get();
        teardown_with_the_command_queued(queued_commands().front(), [app] { app->request_exit(); });
        int turns = 0;
        while (g_main_context_iteration(nullptr, FALSE)) ++turns;
        EXPECT_GT(turns, 0) << "no call was queued for the UI thread";
        exit_with_the_scenarios_failures();
      },
      ::testing::ExitedWithCode(0), ::testing::_);
}

}  // namespace
}  // namespace tavik::shell
