// What waits at start: the page's calls until the set-up has run, and the
// work the first paint does not need until the page has painted.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "start_latch.h"
#include "fake_page.h"
#include "fake_window_host.h"
#include "page_call_gate.h"
#include "tavik/json/json.h"
#include "tavik/shell/app.h"
#include "tavik/shell/windows.h"

namespace tavik::shell {
namespace {

// Builds a call from "main" with an empty object as its arguments. The page is the one the answer
// goes to, so calls given the same page collect their answers in one list.
Call call_named(const std::string& name, std::shared_ptr<testing::FakePage> page) {
  return Call{name, json::Value(json::Object{}), "main", std::move(page)};
}

TEST(PageCallGate, CallsWaitUntilItOpensThenGoOnInTheirOrder) {
  std::vector<std::string> passed;
  // The callback only notes the name and answers nothing, so this test sees which calls went
  // through and in what order, apart from any handler.
  PageCallGate gate([&passed](Call call) { passed.push_back(call.name); });
  auto page = std::make_shared<testing::FakePage>();
  gate.take(call_named("eula_status", page));
  gate.take(call_named("vault_status", page));
  gate.take(call_named("list_sessions", page));
  EXPECT_TRUE(passed.empty());
  EXPECT_EQ(gate.held(), 3u);

  gate.open();
  EXPECT_EQ(passed, (std::vector<std::string>{"eula_status", "vault_status", "list_sessions"}));
  EXPECT_EQ(gate.held(), 0u);
  gate.take(call_named("read_session", page));
  gate.open();
  EXPECT_EQ(passed, (std::vector<std::string>{"eula_status", "vault_status", "list_sessions", "read_session"}))
      << "a later call passes at once, and a second opening passes nothing twice";
}

TEST(PageCallGate, AHeldCallIsAnsweredByItsHandlerOnceTheGateOpens) {
  // Tasks run inline on the calling thread, so an answer is on the page by the time the gate's
  // open() returns and the test needs no waiting.
  Dispatcher dispatcher([](std::function<void()> task) { task(); });
  bool open_vault = false;
  // The handler reads the flag by reference when it runs. Dispatched already at take(), it would
  // answer "unlocked":false; run at the opening, it sees the true set in between.
  ASSERT_TRUE(dispatcher.register_handler("vault_status", [&open_vault](CommandContext&) -> CommandResult {
    return json::Value(json::Object{{"unlocked", json::Value(open_vault)}});
  }));
  PageCallGate gate([&dispatcher](Call call) { dispatcher.handle(std::move(call)); });
  auto page = std::make_shared<testing::FakePage>();
  gate.take(call_named("vault_status", page));
  open_vault = true;  // what the set-up did meanwhile
  EXPECT_TRUE(page->answers().empty());
  gate.open();
  EXPECT_EQ(page->answers(), std::vector<std::string>{R"({"ok":{"unlocked":true}})"});
}

// The page clears a stale close question as it starts listening
// ("cancel") while the set-up still runs; the user then closes the window,
// which asks, and answers "Quit": the application quits at once. Held, the
// "cancel" came after the question and voided the answer. Other calls
// still wait.
TEST(PageCallGate, TheCloseQuestionsAnswersPassWhileTheSetUpRuns) {
  testing::FakeWindowHost windows;
  windows.add(main_window_options(), true);
  int exits = 0;
  // An open vault and no stored minimize choice are the state in which a close request asks the
  // user; exits counts how often an answer leads to a quit.
  ClosePrompt prompt(windows, ClosePromptHooks{.vault_is_open = [] { return true; },
                                               .minimize_on_close = [] { return std::optional<bool>(); },
                                               .save_minimize_on_close = [](bool) { return std::expected<void, std::string>(); },
                                               .request_exit = [&exits] { ++exits; }});
  Dispatcher dispatcher([](std::function<void()> task) { task(); });
  // Serves as the witness for a held call: it starts with hour12 true, and only the
  // set_clock_hour12 call below turns it to false.
  ClockStyle clock;
  register_shell_commands(
      dispatcher, [&windows]() -> WindowHost* { return &windows; }, [&prompt]() -> ClosePrompt* { return &prompt; },
      clock);
  PageCallGate gate([&dispatcher](Call call) { dispatcher.handle(std::move(call)); });
  const auto answer = [](std::string_view choice) {
    return json::Value(json::Object{{"choice", json::Value(std::string(choice))}});
  };
  auto page = std::make_shared<testing::FakePage>();
  gate.take(Call{"resolve_close_prompt", answer("cancel"), "main", page});
  gate.take(Call{"set_clock_hour12", json::Value(json::Object{{"hour12", json::Value(false)}}), "main", page});
  EXPECT_TRUE(prompt.on_close_requested()) << "a close with the vault open asks";
  gate.take(Call{"resolve_close_prompt", answer("quit"), "main", page});
  EXPECT_EQ(exits, 1) << "the user's Quit quits";
  EXPECT_TRUE(clock.hour12()) << "the page's other calls still wait for the set-up";
  // Of the three calls taken, both resolve_close_prompt calls went past the closed gate, which
  // leaves the clock's.
  EXPECT_EQ(gate.held(), 1u);
  gate.open();
  EXPECT_FALSE(clock.hour12());
  // The opening does not replay an answer that already passed, so the count stays at 1.
  EXPECT_EQ(exits, 1);
}

TEST(StartLatch, WorkWaitsForThePaintAndRunsOnceInItsOrder) {
  StartLatch after;
  std::vector<int> ran;
  after.then([&ran] { ran.push_back(1); });
  after.then([&ran] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(after.released());
  after.release();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  after.then([&ran] { ran.push_back(3); });
  after.release();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3})) << "work after the paint runs at once, and nothing twice";
}

// Some then() calls come before release() and are queued, others come after it and run on their
// own thread. Work lost between the two would leave the count under 400 (4 threads of 100), work
// run twice would push it over. The rounds repeat the race with different timings.
TEST(StartLatch, WorkHandedInFromManyThreadsBesideThePaintRunsExactlyOnce) {
  for (int round = 0; round < 50; ++round) {
    StartLatch after;
    // Atomic, since the callbacks can run on the releasing thread and on several workers at once.
    std::atomic<int> ran{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) after.then([&ran] { ++ran; });
      });
    }
    after.release();
    // Destroying the jthreads joins them, so every then() has returned before the count is read;
    // without this the load could come too early and see fewer than 400.
    threads.clear();
    EXPECT_EQ(ran.load(), 400);
  }
}

}  // namespace
}  // namespace tavik::shell
